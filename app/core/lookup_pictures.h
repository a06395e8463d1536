// The screens' pictures and song details, served by the metadata lookup.
#pragma once

#include <memory>

#include "app/metadata/metadata_lookup.h"
#include "app/ui/widgets/picture_source.h"

namespace hv {

/// Lets the screens read covers, artist pictures and details from the metadata lookup.
/// A lookup that fails (a cover cache that cannot be written) shows as no picture; the
/// lookup has already said why. Loop thread only.
class LookupPictures final : public PictureSource {
 public:
  explicit LookupPictures(std::shared_ptr<MetadataLookup> lookup);

  std::optional<std::string> cachedCoverPath(const Track& song) override;
  Task<std::optional<std::string>> cover(TrackRef song, bool online) override;
  std::optional<std::string> cachedArtistPhoto(const std::string& name) override;
  std::optional<std::string> cachedArtistImage(const std::string& name,
                                               const std::vector<TrackRef>& songs) override;
  Task<std::optional<std::string>> artistImage(std::string name,
                                               std::vector<TrackRef> songs) override;
  std::optional<SongDetails> details(const std::shared_ptr<const OnlineInfo>& info) override;
  ChangeNotifier& coversChanged() override { return _covers; }
  ChangeNotifier& artistPhotosChanged() override { return _photos; }

 private:
  std::shared_ptr<MetadataLookup> _lookup;
  Notification _covers;
  Notification _photos;
  Subscription _coversSubscription;
  Subscription _photosSubscription;
};

}  // namespace hv

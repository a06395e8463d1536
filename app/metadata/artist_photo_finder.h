// ArtistPhotoFinder: an artist's photo from the artist's music folders, a paired computer,
// then online; an album cover stands in when there is none.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/metadata/cover_directory.h"
#include "app/metadata/cover_finder.h"
#include "app/metadata/online_artist_photos.h"
#include "app/metadata/shared_operation.h"

namespace hv {

/// Finds photos and keeps them in the cover directory, one file per normalised artist
/// name. Loop thread only; folders are read on the workers.
class ArtistPhotoFinder {
 public:
  /// A paired computer's picture of an artist, for one of its tracks, or none.
  using ComputerArtistArt =
      std::function<Task<std::optional<Bytes>>(TrackRef track, std::string artist)>;

  struct Collaborators {
    CoverDirectory& directory;
    /// The album covers that stand in for a missing photo.
    CoverFinder& covers;
    /// The "online" setting, read whenever an online search would start.
    const bool& online;
    /// Read when the artist has songs on a paired computer; unset, no computer is asked.
    const ComputerArtistArt& computerArtistArt;
    /// Raised by one whenever a photo is saved.
    Observable<int>& artistPhotosChanged;
    KeepAlive keepAlive;
  };

  ArtistPhotoFinder(Collaborators collaborators, OnlineArtistPhotos::Collaborators online);

  /// The photo, or a cover in its place, or none (see `MetadataLookup::artistImage`).
  Task<std::optional<std::string>> image(std::string name, std::vector<TrackRef> tracks);
  /// The photo's path at once, or none.
  std::optional<std::string> cachedPhoto(const std::string& name);
  /// The photo, or one of the tracks' cached covers, at once; or none.
  std::optional<std::string> cachedImage(const std::string& name,
                                         const std::vector<TrackRef>& tracks);
  /// Forgets every photo found and the no-photo list.
  void clear();

 private:
  Task<std::optional<std::string>> _albumStandIn(std::vector<TrackRef> tracks);
  Task<std::optional<std::string>> _run(std::string name, std::string norm,
                                        std::vector<TrackRef> tracks);
  Task<std::optional<std::string>> _find(std::string name, std::string norm,
                                         std::vector<TrackRef> tracks);
  Task<std::optional<std::string>> _computerPhoto(std::string name, std::string norm,
                                                  std::vector<TrackRef> tracks);
  Task<std::string> _save(std::string norm, Bytes bytes);

  Collaborators _c;
  OnlineArtistPhotos _online;
  // Photo paths and the searches running, by normalised name.
  std::map<std::string, std::string> _photos;
  std::map<std::string, SharedOperation<std::optional<std::string>>> _running;
};

}  // namespace hv

// OnlineCoverSearch: an album cover from the Cover Art Archive, Deezer or iTunes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/metadata/online_services.h"
#include "app/metadata/request_queue.h"

namespace hv {

/// Asks the services in turn, cheapest answer first, and downloads the first picture that
/// is one. Remembers the MusicBrainz releases it found for the run. Loop thread only.
class OnlineCoverSearch {
 public:
  /// The song details among them name the release whose picture the Cover Art Archive has.
  using Collaborators = OnlineServices;

  /// What a search found.
  struct Found {
    std::optional<Bytes> picture;
    /// A service failed or did not answer: finding nothing says nothing for good.
    bool failed = false;
  };

  explicit OnlineCoverSearch(Collaborators collaborators);

  /// The album's cover as downloaded, or none. Never raises.
  Task<Found> find(TrackRef track);

 private:
  using Release = std::pair<std::optional<std::string>, std::optional<std::string>>;

  Task<std::vector<std::string>> _coverArtArchiveUrls(TrackRef track);
  Task<std::optional<Release>> _findRelease(std::string artist, std::string album);
  Task<std::vector<std::string>> _deezerUrls(TrackRef track);
  Task<std::vector<std::string>> _itunesUrls(TrackRef track);

  Collaborators _c;
  RequestQueue _itunes;
  std::map<std::string, std::optional<Release>> _releases;
};

}  // namespace hv

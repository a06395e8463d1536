// SongDetailsFinder: a song's details (release, date, tags) from the MusicBrainz recording
// search, remembered for the run; and the one MusicBrainz queue every search shares.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/metadata/online_info.h"
#include "app/metadata/request_queue.h"
#include "app/metadata/shared_operation.h"
#include "app/platform/http_client.h"

namespace hv {

/// Asks MusicBrainz at the pace it asks of its users, whoever asks: song details here,
/// releases for covers and artists for photos elsewhere. Loop thread only.
class SongDetailsFinder {
 public:
  struct Collaborators {
    platform::HttpClient& http;
    /// The MusicBrainz web service.
    std::string musicBrainz;
    /// The "online" setting, read whenever a search would start.
    const bool& online;
    KeepAlive keepAlive;
  };

  /// The failure of a search that MusicBrainz turned away.
  static constexpr const char* kRateLimited = "MusicBrainz rate limited";

  explicit SongDetailsFinder(Collaborators collaborators);

  /// The song's details, or none; remembered for the run, none included. Callers asking
  /// for the same song share one search. Raises when the search failed (not remembered, so
  /// the next call asks again).
  Task<std::shared_ptr<const OnlineInfo>> info(TrackRef track);
  /// GETs `path` with `query` from MusicBrainz in its turn.
  Task<FetchedAnswer> musicBrainz(std::string path,
                                  std::vector<std::pair<std::string, std::string>> query);
  /// Forgets the details found.
  void clear() { _found.clear(); }

 private:
  Task<std::shared_ptr<const OnlineInfo>> _run(TrackRef track);
  Task<std::shared_ptr<const OnlineInfo>> _search(TrackRef track);

  Collaborators _c;
  RequestQueue _queue;
  // Song details by track path; a search that found nothing is kept as null.
  std::map<std::string, std::shared_ptr<const OnlineInfo>> _found;
  std::map<std::string, SharedOperation<std::shared_ptr<const OnlineInfo>>> _running;
};

}  // namespace hv

/*
 * Looks up a song through MusicBrainz's recording search and keeps the outcome under the track's
 * path. `info` answers from what is kept, joins a search already running for that path or starts
 * one. `_run` moves the path from running to found around `_search`, which builds the query and
 * reads the answer. Other searches send their requests through `musicBrainz`, so all of them wait
 * in the same queue.
 */
#include "app/metadata/song_details_finder.h"

#include <stdexcept>

#include "app/library/file_names.h"
#include "app/metadata/answer_readers.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/endpoints.h"

namespace hv {

using namespace std::chrono_literals;

namespace {

constexpr const char* kUnknownArtist = "Unknown Artist";

/// The title to search for: an untagged song's title is its file name, which often starts
/// with the track number ("07 - Something").
std::string searchedTitle(const Track& track) {
  if (track.tagged()) return track.title();
  const auto numbered = splitTrackNumber(track.title());
  return numbered ? std::string(numbered->rest) : track.title();
}

}  // namespace

SongDetailsFinder::SongDetailsFinder(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _queue(_c.http, {{"User-Agent", kMetadataUserAgent}, {"Accept", "application/json"}}, 10s,
             1100ms) {}

Task<std::shared_ptr<const OnlineInfo>> SongDetailsFinder::info(TrackRef track) {
  if (track->live() || track->artist() == kUnknownArtist) co_return nullptr;
  // Checked before the online setting, so remembered details are still given while it is off.
  if (const auto known = _found.find(track->path()); known != _found.end()) co_return known->second;
  if (!_c.online) co_return nullptr;
  // Copies share one state, so this one still delivers the result after `_run` has erased the copy
  // in `_running`.
  SharedOperation<std::shared_ptr<const OnlineInfo>> running;
  if (const auto found = _running.find(track->path()); found != _running.end()) {
    running = found->second;
  } else {
    // Filed before it starts: a search that ends at once removes itself again.
    _running.emplace(track->path(), running);
    running.start(_run(track), "song details search");
  }
  co_return co_await running.result();
}

Task<std::shared_ptr<const OnlineInfo>> SongDetailsFinder::_run(TrackRef track) {
  // Held until the coroutine ends, because the maps are still written after the wait.
  const auto keepAlive = _c.keepAlive();
  // Copied first, since `track` is moved into the search.
  const auto path = track->path();
  std::shared_ptr<const OnlineInfo> found;
  try {
    auto searching = _search(std::move(track));
    found = co_await std::move(searching);
  } catch (...) {
    _running.erase(path);  // not remembered: the next call asks again
    throw;
  }
  // Nothing is awaited between these two steps, so no other caller on the loop can find the path
  // in neither map and search twice.
  _running.erase(path);
  _found[path] = found;
  co_return found;
}

Task<std::shared_ptr<const OnlineInfo>> SongDetailsFinder::_search(TrackRef track) {
  auto query = "recording:\"" + cover_rules::luceneSafe(searchedTitle(*track)) + "\"";
  if (track->artist() != kUnknownArtist)
    query += " AND artist:\"" + cover_rules::luceneSafe(track->artist()) + "\"";
  auto request =
      musicBrainz("/ws/2/recording", {{"query", query}, {"fmt", "json"}, {"limit", "5"}});
  const auto answer = co_await std::move(request);
  if (answer.status == 503) throw std::runtime_error(kRateLimited);
  if (answer.status != 200) co_return nullptr;
  // A broken answer is a failure, not remembered.
  co_return answers::songInfo(answer, track->album());
}

// Hands back the answer whatever its status; callers check for 503 themselves.
Task<FetchedAnswer> SongDetailsFinder::musicBrainz(
    std::string path, std::vector<std::pair<std::string, std::string>> query) {
  auto request = _queue.get(cover_rules::withQuery(_c.musicBrainz, path, query));
  co_return co_await std::move(request);
}

}  // namespace hv

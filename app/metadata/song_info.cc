// MetadataLookup: a song's details (release, date, tags) from the MusicBrainz recording
// search, remembered for the run.
#include <stdexcept>

#include "app/async/loop_thread.h"
#include "app/library/file_names.h"
#include "app/metadata/answer_readers.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"

namespace hv {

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

Task<std::shared_ptr<const OnlineInfo>> MetadataLookup::info(TrackRef track) {
  assertOnLoopThread();
  if (track->live() || track->artist() == kUnknownArtist) co_return nullptr;
  if (const auto known = _infoCache.find(track->path()); known != _infoCache.end())
    co_return known->second;
  if (!onlineLookup) co_return nullptr;
  SharedOperation<std::shared_ptr<const OnlineInfo>> running;
  if (const auto found = _infoLoads.find(track->path()); found != _infoLoads.end()) {
    running = found->second;
  } else {
    // Filed before it starts: a search that ends at once removes itself again.
    _infoLoads.emplace(track->path(), running);
    running.start(_runInfo(track), "song details search");
  }
  co_return co_await running.result();
}

Task<std::shared_ptr<const OnlineInfo>> MetadataLookup::_runInfo(TrackRef track) {
  const auto keepAlive = weak_from_this().lock();
  const auto path = track->path();
  std::shared_ptr<const OnlineInfo> found;
  try {
    auto searching = _search(std::move(track));
    found = co_await std::move(searching);
  } catch (...) {
    _infoLoads.erase(path);  // not remembered: the next call asks again
    throw;
  }
  _infoLoads.erase(path);
  _infoCache[path] = found;
  co_return found;
}

Task<std::shared_ptr<const OnlineInfo>> MetadataLookup::_search(TrackRef track) {
  auto query = "recording:\"" + cover_rules::luceneSafe(searchedTitle(*track)) + "\"";
  if (track->artist() != kUnknownArtist)
    query += " AND artist:\"" + cover_rules::luceneSafe(track->artist()) + "\"";
  auto request = _mbGet("/ws/2/recording", {{"query", query}, {"fmt", "json"}, {"limit", "5"}});
  const auto answer = co_await std::move(request);
  if (answer.status == 503) throw std::runtime_error(kMusicBrainzRateLimited);
  if (answer.status != 200) co_return nullptr;
  // A broken answer is a failure, not remembered.
  co_return answers::songInfo(answer, track->album());
}

}  // namespace hv

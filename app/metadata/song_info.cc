// MetadataLookup: a song's details (release, date, tags) from the MusicBrainz recording
// search, remembered for the run.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/library/file_names.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/metadata/service_answers.h"

namespace hv {

using answers::listOf;
using answers::objectOf;
using answers::parseJson;
using answers::scoreOf;
using answers::textOf;
using nlohmann::json;

namespace {

constexpr const char* kUnknownArtist = "Unknown Artist";
/// Recordings that MusicBrainz scores below this are other songs.
constexpr double kLeastRecordingScore = 70;
constexpr std::size_t kMostTags = 2;

/// The title to search for: an untagged song's title is its file name, which often starts
/// with the track number ("07 - Something").
std::string searchedTitle(const Track& track) {
  if (track.tagged()) return track.title();
  const auto numbered = splitTrackNumber(track.title());
  return numbered ? std::string(numbered->rest) : track.title();
}

/// The release the song was found on: the one named like the song's album, else the first.
const json* chosenRelease(const json& recording, const std::string& album) {
  const auto& releases = listOf(recording, "releases");
  const auto wanted = lowerCase(album);
  for (const auto& release : releases)
    if (lowerCase(textOf(release, "title").value_or("")) == wanted) return &release;
  return releases.empty() ? nullptr : &releases.front();
}

/// A text that is present and not empty.
std::optional<std::string> filled(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::shared_ptr<const OnlineInfo> infoFrom(const json& recording, const Track& track) {
  OnlineInfo info;
  if (const json* release = chosenRelease(recording, track.album())) {
    info.album = textOf(*release, "title");
    info.releaseId = textOf(*release, "id");
    info.releaseGroupId = textOf(objectOf(*release, "release-group"), "id");
    info.date = filled(textOf(*release, "date"));
  }
  if (!info.date) info.date = filled(textOf(recording, "first-release-date"));
  for (const auto& tag : listOf(recording, "tags")) {
    if (info.tags.size() >= kMostTags) break;
    if (auto name = filled(textOf(tag, "name"))) info.tags.push_back(std::move(*name));
  }
  return std::make_shared<const OnlineInfo>(std::move(info));
}

}  // namespace

Task<std::shared_ptr<const OnlineInfo>> MetadataLookup::info(TrackRef track) {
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
  const auto body = parseJson(answer);  // a broken answer is a failure, not remembered
  const auto& recordings = listOf(body, "recordings");
  if (recordings.empty() || scoreOf(recordings.front()) < kLeastRecordingScore) co_return nullptr;
  co_return infoFrom(recordings.front(), *track);
}

}  // namespace hv

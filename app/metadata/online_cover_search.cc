/*
 * Turns a track into candidate picture addresses, service by service, and downloads them until one
 * answers with a usable picture. `find` drives the three address builders, and a later service is
 * asked only when the earlier ones gave no picture. An exception from a service or a download is
 * noted in the result, and the search goes on. MusicBrainz and Deezer are asked through queues
 * shared with other searches and iTunes through one owned here, while the pictures are fetched
 * directly, outside these queues.
 */
#include "app/metadata/online_cover_search.h"

#include <stdexcept>

#include "app/metadata/answer_readers.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/service_answers.h"

namespace hv {

using namespace std::chrono_literals;

namespace {

// 32 MiB, four times what a `RequestQueue` accepts. A longer body is dropped, so that picture
// fails the size check in `find`.
constexpr std::size_t kPictureBodyLimit = 32u << 20;

}  // namespace

// `_itunes` takes the client from `_c`, which is declared before it and so already built; the
// parameter has been moved from by then. Each iTunes request may take 10 s and is followed by a
// 3.2 s pause.
OnlineCoverSearch::OnlineCoverSearch(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _itunes(_c.http, {{"User-Agent", kMetadataUserAgent}}, 10s, 3200ms) {}

Task<OnlineCoverSearch::Found> OnlineCoverSearch::find(TrackRef track) {
  Found found;
  for (int finder = 0; finder < 3; ++finder) {
    std::vector<std::string> urls;
    try {
      auto finding = finder == 0   ? _coverArtArchiveUrls(track)
                     : finder == 1 ? _deezerUrls(track)
                                   : _itunesUrls(track);
      urls = co_await std::move(finding);
    } catch (const std::exception&) {
      // Stays set even if a later service delivers, so a result can hold both a picture and
      // `failed`.
      found.failed = true;
      continue;
    }
    for (const auto& url : urls) {
      FetchedAnswer answer;
      try {
        auto download =
            fetchWhole(_c.http, url, {{"User-Agent", kMetadataUserAgent}}, 12s, kPictureBodyLimit);
        answer = co_await std::move(download);
      } catch (const std::exception&) {
        found.failed = true;
        continue;
      }
      // A body of 500 bytes is refused and one of 501 passes. A missing content type counts as an
      // image here.
      if (answer.status == 200 && answer.body.size() > 500 &&
          answers::isImage(answer.contentType, true)) {
        found.picture = std::move(answer.body);
        co_return found;
      }
    }
  }
  co_return found;
}

Task<std::vector<std::string>> OnlineCoverSearch::_coverArtArchiveUrls(TrackRef track) {
  std::optional<std::string> releaseId, groupId;
  if (track->tagged() && !track->album().empty()) {
    auto finding = _findRelease(track->artist(), track->album());
    const auto release = co_await std::move(finding);
    if (release) std::tie(releaseId, groupId) = *release;
  }
  // One id is enough to skip this second lookup. If the release search raised, this point is not
  // reached and `find` goes on to Deezer.
  if (!releaseId && !groupId) {
    auto asking = _c.details.info(track);
    const auto details = co_await std::move(asking);
    if (details) {
      releaseId = details->releaseId;
      groupId = details->releaseGroupId;
    }
  }
  std::vector<std::string> urls;
  const auto& base = _c.endpoints.coverArtArchive;
  // The release group's picture is tried before the single release's, since `find` downloads in
  // list order.
  if (groupId)
    urls.push_back(base + "/release-group/" + cover_rules::percentEncode(*groupId) + "/front-500");
  if (releaseId)
    urls.push_back(base + "/release/" + cover_rules::percentEncode(*releaseId) + "/front-500");
  co_return urls;
}

Task<std::optional<OnlineCoverSearch::Release>> OnlineCoverSearch::_findRelease(std::string artist,
                                                                                std::string album) {
  const auto key = lowerCase(artist) + "|" + lowerCase(album);
  // A search that matched nothing is stored as an empty value, so it is answered from here too.
  if (const auto known = _releases.find(key); known != _releases.end()) co_return known->second;
  const auto query = "release:\"" + cover_rules::luceneSafe(album) + "\" AND artist:\"" +
                     cover_rules::luceneSafe(artist) + "\"";
  auto request =
      _c.details.musicBrainz("/ws/2/release", {{"query", query}, {"fmt", "json"}, {"limit", "5"}});
  const auto answer = co_await std::move(request);
  // Raised before anything is stored, so the next call for this album asks again.
  if (answer.status == 503) throw std::runtime_error(SongDetailsFinder::kRateLimited);
  std::optional<Release> result;
  // A broken answer is a failure, not cached.
  if (answer.status == 200) result = answers::bestRelease(answer);
  _releases[key] = result;
  co_return result;
}

Task<std::vector<std::string>> OnlineCoverSearch::_deezerUrls(TrackRef track) {
  const bool real = cover_rules::hasRealAlbum(*track);
  const auto query = real ? "artist:\"" + track->artist() + "\" album:\"" + track->album() + "\""
                          : "artist:\"" + track->artist() + "\" track:\"" + track->title() + "\"";
  auto request = _c.deezer.get(cover_rules::withQuery(
      _c.endpoints.deezer, real ? "/search/album" : "/search", {{"q", query}, {"limit", "10"}}));
  const auto answer = co_await std::move(request);
  if (answer.status != 200) co_return std::vector<std::string>{};
  const auto cover = answers::deezerCover(answer, {track->artist(), track->album(), real});
  co_return cover ? std::vector<std::string>{*cover} : std::vector<std::string>{};
}

Task<std::vector<std::string>> OnlineCoverSearch::_itunesUrls(TrackRef track) {
  const bool real = cover_rules::hasRealAlbum(*track);
  const auto term = track->artist() + " " + (real ? track->album() : track->title());
  // iTunes gets plain words instead of named fields: artist "Abba" with the real album "Gold"
  // gives the term "Abba Gold" and the entity "album".
  auto request = _itunes.get(cover_rules::withQuery(
      _c.endpoints.itunes, "/search",
      {{"term", term}, {"entity", real ? "album" : "song"}, {"media", "music"}, {"limit", "10"}}));
  const auto answer = co_await std::move(request);
  if (answer.status != 200) co_return std::vector<std::string>{};
  const auto cover = answers::itunesCover(answer, {track->artist(), track->album(), real});
  co_return cover ? std::vector<std::string>{*cover} : std::vector<std::string>{};
}

}  // namespace hv

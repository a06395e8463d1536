// MetadataLookup: the search for a cover where the song lives, and online.
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/async/background.h"
#include "app/library/tag_probe.h"
#include "app/metadata/answer_readers.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/metadata/service_answers.h"

namespace hv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using answers::isImage;

namespace {

// Byte limits: 5 MiB for a picture read over SSH, the first 4 MiB of a song file when its tags are
// probed, and 32 MiB for the body of a web answer, be it from the song's folder or from an online
// service.
constexpr std::size_t kSshCoverLimit = 5u << 20;
constexpr std::size_t kEmbeddedProbeBytes = 4u << 20;
constexpr std::size_t kPictureBodyLimit = 32u << 20;

// Copies the first picture file of the song's folder to `file`; false when there is none.
// A blocking disk job: the folder may be on a slow stick or share.
bool copyFolderPicture(const fs::path& folder, const fs::path& file) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // The order is the preference: the first picture that can be copied wins, and one that fails to
  // copy gives way to the next name. A directory that could not be made needs no check above, as
  // every copy into it then fails.
  for (const char* name : {"cover.jpg", "folder.jpg", "front.jpg", "album.jpg", "cover.png",
                           "folder.png", "front.png", "AlbumArtSmall.jpg"}) {
    const auto candidate = folder / name;
    if (!fs::exists(candidate, error)) continue;
    // Copied beside the cover first, so a failed copy never leaves half a cover.
    auto partial = file;
    partial += ".part";
    // Overwriting lets a ".part" file left by an interrupted copy be replaced instead of blocking
    // this one.
    if (!fs::copy_file(candidate, partial, fs::copy_options::overwrite_existing, error) || error) {
      fs::remove(partial, error);
      continue;
    }
    // The partial file lies in the cover's own directory, so the rename stays within one file
    // system and puts the whole picture in place in one step.
    fs::rename(partial, file, error);
    if (error) {
      fs::remove(partial, error);
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

// --- Where the song lives (step 3) ---

Task<std::optional<std::string>> MetadataLookup::_searchSource(TrackRef track, fs::path file) {
  // Only a remote track that is neither on a paired computer nor on SFTP reaches the web folder
  // search, and whatever is left is read as a local path. A callback that is not set gives none
  // without marking the album, so the source can still be searched once it is set.
  if (track->isPc()) {
    if (!computerCoverArt) co_return std::nullopt;
    co_return co_await _searchComputer(std::move(track), std::move(file));
  }
  if (track->isSftp()) {
    if (!smallFileReader) co_return std::nullopt;
    co_return co_await _searchSsh(std::move(track), std::move(file));
  }
  if (track->isRemote()) co_return co_await _searchWebFolder(std::move(track), std::move(file));
  co_return co_await _searchLocal(std::move(track), std::move(file));
}

Task<std::optional<std::string>> MetadataLookup::_searchComputer(TrackRef track, fs::path file) {
  // A copy is held in the coroutine, so replacing the member while the request is awaited does not
  // touch the callable in use.
  const auto ask = computerCoverArt;
  std::optional<Bytes> bytes;
  try {
    auto request = ask(track);
    bytes = co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::nullopt;  // asked again next time
  }
  if (bytes && !bytes->empty()) {
    auto storing = _store(track, std::move(file), std::move(*bytes));
    co_return co_await std::move(storing);
  }
  // Reached only when the computer answered without a picture; a failed request has already
  // returned and leaves no mark.
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::_searchSsh(TrackRef track, fs::path file) {
  const auto read = smallFileReader;
  // The names are asked one after another. A missing or empty file leads to the next name, but an
  // exception ends the whole search, so a server that is away is not asked five times.
  for (const char* name : {"cover.jpg", "folder.jpg", "front.jpg", "cover.png", "folder.png"}) {
    std::optional<Bytes> bytes;
    try {
      auto request = read(track->folder() + "/" + cover_rules::percentEncode(name), kSshCoverLimit);
      bytes = co_await std::move(request);
    } catch (const std::exception&) {
      co_return std::nullopt;  // the server may answer next time
    }
    if (bytes && !bytes->empty()) {
      auto storing = _store(track, std::move(file), std::move(*bytes));
      co_return co_await std::move(storing);
    }
  }
  // The mark is filed under the album's key, not the track's, so it stands for every track that
  // shares the key.
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::_searchWebFolder(TrackRef track, fs::path file) {
  for (const char* name : {"cover.jpg", "folder.jpg", "front.jpg", "cover.png"}) {
    FetchedAnswer answer;
    try {
      auto request = fetchWhole(_c.http, track->folder() + "/" + name, {{"User-Agent", userAgent}},
                                10s, kPictureBodyLimit);
      answer = co_await std::move(request);
    } catch (const std::exception&) {
      co_return std::nullopt;  // no connection or too slow: not marked, tried again later
    }
    // The status alone is not enough: the content type must count as an image and the body must
    // hold something. Any other answer, a 404 for example, moves on to the next name, and the
    // album is marked after the fourth.
    if (answer.status == 200 && isImage(answer.contentType, false) && !answer.body.empty()) {
      auto storing = _store(track, std::move(file), std::move(answer.body));
      co_return co_await std::move(storing);
    }
  }
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::_searchLocal(TrackRef track, fs::path file) {
  // The picture inside the song goes before one in its folder. An embedded picture is bytes in
  // memory and goes through `_store`; a folder picture is put in place by `copyFolderPicture`
  // itself, so only `_record` is left to call.
  auto extraction = _extractEmbeddedArt(track->path());
  auto embedded = co_await std::move(extraction);
  if (embedded && !embedded->empty()) {
    auto storing = _store(track, std::move(file), std::move(*embedded));
    co_return co_await std::move(storing);
  }
  // The job gets its own copy of `file`, because the path is needed again for `_record` after the
  // wait.
  auto copying = _coverDisk.run(
      [folder = fs::path(track->folder()), file] { return copyFolderPicture(folder, file); });
  if (co_await std::move(copying)) co_return _record(*track, file);
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<Bytes>> MetadataLookup::_extractEmbeddedArt(std::string path) {
  // The job shares ownership of the tag reader and owns the path, so it needs nothing from this
  // object while it runs in the background.
  auto job = runInBackground([reader = _c.tagReader, path = std::move(path)] {
    return _embeddedPicture(reader.get(), path);
  });
  co_return co_await std::move(job);
}

std::optional<Bytes> MetadataLookup::_embeddedPicture(const platform::TagReader* reader,
                                                      const std::string& path) {
  try {
    // Without a reader, or when it finds no picture or throws, the start of the file is probed
    // instead.
    if (reader) {
      auto tags = reader->read(path, true);
      if (tags && tags->picture && !tags->picture->empty()) return std::move(*tags->picture);
    }
  } catch (const std::exception&) {
    // The tag probe may still find it.
  }
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes head(kEmbeddedProbeBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A song shorter than the buffer puts the stream in a failed state, yet `gcount` still tells
    // how much was read. Cutting `head` to that length keeps the unused zero bytes from the probe:
    // a 3 MiB song is probed as 3 MiB, not 4.
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto probed = probeTags(head);
    if (!probed || !probed->picture || probed->picture->size() == 0) return std::nullopt;
    const auto bytes = probed->picture->bytes();
    // Copied into a buffer of its own, since `head` ends with this function.
    return Bytes(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// --- Online (step 4) ---

Task<std::optional<std::string>> MetadataLookup::_searchOnline(TrackRef track, fs::path file) {
  // Set by any exception, from a finder or from a download. It does not stop the search; it only
  // decides at the end whether the album is marked.
  bool failed = false;
  // A finder is started only when the ones before it led to no stored picture, so a cover from the
  // first spares the requests to the other two.
  for (int finder = 0; finder < 3; ++finder) {
    std::vector<std::string> urls;
    try {
      auto finding = finder == 0   ? _coverArtArchiveUrls(track)
                     : finder == 1 ? _deezerUrls(track)
                                   : _itunesUrls(track);
      urls = co_await std::move(finding);
    } catch (const std::exception&) {
      failed = true;
      continue;
    }
    for (const auto& url : urls) {
      FetchedAnswer answer;
      try {
        auto download =
            fetchWhole(_c.http, url, {{"User-Agent", userAgent}}, 12s, kPictureBodyLimit);
        answer = co_await std::move(download);
      } catch (const std::exception&) {
        failed = true;
        continue;
      }
      // A body of 500 bytes or fewer is not taken even with status 200 and an image type; the next
      // address is tried.
      if (answer.status == 200 && answer.body.size() > 500 && isImage(answer.contentType, true)) {
        auto storing = _store(track, std::move(file), std::move(answer.body));
        co_return co_await std::move(storing);
      }
    }
  }
  // If one service times out and the other two answer without a cover, `failed` is true and the
  // album stays unmarked. Only a search in which nothing threw counts as a no.
  if (!failed) _onlineTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::vector<std::string>> MetadataLookup::_coverArtArchiveUrls(TrackRef track) {
  std::optional<std::string> releaseId, groupId;
  // An untagged track skips the release search and goes straight to `info`, as does a tagged one
  // whose search finds nothing. An exception from the search passes `info` by and ends this finder
  // in `_searchOnline`.
  if (track->tagged() && !track->album().empty()) {
    auto finding = _findRelease(track->artist(), track->album());
    const auto release = co_await std::move(finding);
    if (release) std::tie(releaseId, groupId) = *release;
  }
  if (!releaseId && !groupId) {
    auto asking = info(track);
    const auto details = co_await std::move(asking);
    if (details) {
      releaseId = details->releaseId;
      groupId = details->releaseGroupId;
    }
  }
  std::vector<std::string> urls;
  const auto& base = _c.endpoints.coverArtArchive;
  // With both ids known, the release group's cover is tried first and the single release's is the
  // fallback.
  if (groupId)
    urls.push_back(base + "/release-group/" + cover_rules::percentEncode(*groupId) + "/front-500");
  if (releaseId)
    urls.push_back(base + "/release/" + cover_rules::percentEncode(*releaseId) + "/front-500");
  co_return urls;
}

Task<std::optional<MetadataLookup::Release>> MetadataLookup::_findRelease(std::string artist,
                                                                          std::string album) {
  // Lower-casing lets spellings that differ only in case share one entry.
  const auto key = lowerCase(artist) + "|" + lowerCase(album);
  if (const auto known = _releaseCache.find(key); known != _releaseCache.end())
    co_return known->second;
  const auto query = "release:\"" + cover_rules::luceneSafe(album) + "\" AND artist:\"" +
                     cover_rules::luceneSafe(artist) + "\"";
  auto request = _mbGet("/ws/2/release", {{"query", query}, {"fmt", "json"}, {"limit", "5"}});
  const auto answer = co_await std::move(request);
  // Thrown before the cache is written, so the same album can be asked for again; `_searchOnline`
  // counts it as a failure.
  if (answer.status == 503) throw std::runtime_error("MusicBrainz rate limited");
  std::optional<Release> result;
  // A broken answer is a failure, not cached.
  if (answer.status == 200) result = answers::bestRelease(answer);
  // A search without a match is kept as well, as an empty value, and is then answered from the
  // cache.
  _releaseCache[key] = result;
  co_return result;
}

Task<std::vector<std::string>> MetadataLookup::_deezerUrls(TrackRef track) {
  // One flag steers the query, the endpoint and the matching of the answer, and these must agree.
  // With a real album the album is searched for; otherwise the title is, since the album is then
  // empty or merely the folder's name.
  const bool real = cover_rules::hasRealAlbum(*track);
  const auto query = real ? "artist:\"" + track->artist() + "\" album:\"" + track->album() + "\""
                          : "artist:\"" + track->artist() + "\" track:\"" + track->title() + "\"";
  auto request = _throttled(
      false, cover_rules::withQuery(_c.endpoints.deezer, real ? "/search/album" : "/search",
                                    {{"q", query}, {"limit", "10"}}));
  const auto answer = co_await std::move(request);
  if (answer.status != 200) co_return std::vector<std::string>{};
  const auto cover = answers::deezerCover(answer, {track->artist(), track->album(), real});
  co_return cover ? std::vector<std::string>{*cover} : std::vector<std::string>{};
}

Task<std::vector<std::string>> MetadataLookup::_itunesUrls(TrackRef track) {
  const bool real = cover_rules::hasRealAlbum(*track);
  // The same choice as for Deezer, but as one plain search term; `entity` below has to follow the
  // flag too, or an album name would be searched among songs.
  const auto term = track->artist() + " " + (real ? track->album() : track->title());
  auto request = _throttled(true, cover_rules::withQuery(_c.endpoints.itunes, "/search",
                                                         {{"term", term},
                                                          {"entity", real ? "album" : "song"},
                                                          {"media", "music"},
                                                          {"limit", "10"}}));
  const auto answer = co_await std::move(request);
  if (answer.status != 200) co_return std::vector<std::string>{};
  const auto cover = answers::itunesCover(answer, {track->artist(), track->album(), real});
  co_return cover ? std::vector<std::string>{*cover} : std::vector<std::string>{};
}

// --- The queues ---

Task<FetchedAnswer> MetadataLookup::_mbGet(std::string path,
                                           std::vector<std::pair<std::string, std::string>> query) {
  auto request =
      _musicBrainzQueue.get(cover_rules::withQuery(_c.endpoints.musicBrainz, path, query));
  co_return co_await std::move(request);
}

Task<FetchedAnswer> MetadataLookup::_throttled(bool slow, std::string url) {
  // iTunes requests take the slow queue and Deezer requests the fast one, while MusicBrainz has a
  // third to itself in `_mbGet`.
  auto request = (slow ? _slowQueue : _fastQueue).get(std::move(url));
  co_return co_await std::move(request);
}

}  // namespace hv

/*
 * Finds an album's cover and keeps it as one file in the cover directory. A lookup is answered
 * from the paths already found, joins one that is running, or starts `_run`, which has `_load` try
 * the saved file, then the place the song lives, then the online search. Albums that gave nothing
 * are put into `_sourceTried` or `_onlineTried` and skipped there until `clear`; a request that
 * failed leaves its album unmarked, so a later lookup asks again.
 */
#include "app/metadata/cover_finder.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "app/async/background.h"
#include "app/library/tag_probe.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/endpoints.h"
#include "app/metadata/request_queue.h"
#include "app/metadata/service_answers.h"

namespace hv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kSshCoverLimit = 5u << 20;
// Only this much of the start of a song file is read for the tag probe, so a picture stored
// further in is not found by it.
constexpr std::size_t kEmbeddedProbeBytes = 4u << 20;
constexpr std::size_t kPictureBodyLimit = 32u << 20;

bool hasContents(const fs::path& file) {
  std::error_code error;
  // On failure `file_size` returns the largest possible value, which passes the test for more than
  // zero; the last check of `error` turns that into false.
  return fs::is_regular_file(file, error) && fs::file_size(file, error) > 0 && !error;
}

// Copies the first picture file of the song's folder to `file`; false when there is none.
// A blocking disk job: the folder may be on a slow stick or share.
bool copyFolderPicture(const fs::path& folder, const fs::path& file) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // The order is the preference: a folder with both "folder.jpg" and "cover.png" gives
  // "folder.jpg". A candidate that cannot be copied or renamed gives way to the next name.
  for (const char* name : {"cover.jpg", "folder.jpg", "front.jpg", "album.jpg", "cover.png",
                           "folder.png", "front.png", "AlbumArtSmall.jpg"}) {
    const auto candidate = folder / name;
    if (!fs::exists(candidate, error)) continue;
    // Copied beside the cover first, so a failed copy never leaves half a cover.
    auto partial = file;
    // Appended to the whole name, so "x.img" is copied to "x.img.part" in the same folder, and the
    // rename needs no second copy. A partial file left by an interrupted copy is overwritten.
    partial += ".part";
    if (!fs::copy_file(candidate, partial, fs::copy_options::overwrite_existing, error) || error) {
      fs::remove(partial, error);
      continue;
    }
    fs::rename(partial, file, error);
    if (error) {
      fs::remove(partial, error);
      continue;
    }
    return true;
  }
  return false;
}

// The song file's own picture, from the tag reader or else the tag probe. A blocking job.
std::optional<Bytes> readEmbeddedPicture(const platform::TagReader* reader,
                                         const std::string& path) {
  // The reader has a try block of its own, so that its failure, like a missing reader or a file
  // without a picture, still leads on to the probe.
  try {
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
    // A file shorter than the buffer fills only part of it; the unread rest must not reach the
    // probe.
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto probed = probeTags(head);
    if (!probed || !probed->picture || probed->picture->size() == 0) return std::nullopt;
    const auto bytes = probed->picture->bytes();
    return Bytes(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

CoverFinder::CoverFinder(Collaborators collaborators, OnlineCoverSearch::Collaborators online)
    : _c(std::move(collaborators)), _online(std::move(online)) {}

// Named after the album key, not the track, so all tracks with the same key share one cover file.
fs::path CoverFinder::_file(const Track& track) const {
  return _c.directory.path() / (cover_rules::hash(track.albumKey()) + ".img");
}

Task<std::optional<std::string>> CoverFinder::cover(TrackRef track, bool online) {
  const auto albumKey = track->albumKey();
  if (const auto known = _paths.find(albumKey); known != _paths.end()) co_return known->second;
  // Online and offline lookups of an album are filed apart, as "key#true" and "key#false".
  // Otherwise a caller who wants the online search could join an offline lookup and be told there
  // is no cover.
  const std::string key = albumKey + "#" + (online ? "true" : "false");
  SharedOperation<std::optional<std::string>> running;
  if (const auto found = _running.find(key); found != _running.end()) {
    running = found->second;
  } else {
    // Filed before it starts: a lookup that ends at once removes itself again.
    _running.emplace(key, running);
    running.start(_run(std::move(track), online, key), "cover lookup");
  }
  co_return co_await running.result();
}

Task<std::optional<std::string>> CoverFinder::_run(TrackRef track, bool online, std::string key) {
  // Held until the coroutine ends, because members are used again after the await.
  const auto keepAlive = _c.keepAlive();
  std::optional<std::string> path;
  try {
    path = co_await _load(std::move(track), online);
  } catch (...) {
    // The entry must go on failure as well as on success, or later callers would join the finished
    // lookup and get its old outcome.
    _running.erase(key);
    throw;
  }
  _running.erase(key);
  // Also raised when the cover was merely found on disk, as `_load` returns a path for that too.
  if (path) _c.coversChanged.set(_c.coversChanged.value() + 1);
  co_return path;
}

Task<std::optional<std::string>> CoverFinder::_load(TrackRef track, bool online) {
  const auto albumKey = track->albumKey();
  const auto file = _file(*track);
  // The listing made at start-up (and kept since) tells which covers there are; one listed
  // is looked at on disk, as it may have been removed.
  const bool listed = _c.directory.contains(file.filename().string());
  // A known directory that does not list the file settles the matter without a disk job. Before
  // the directory is known, the disk has to be asked.
  if (listed || !_c.directory.known()) {
    auto checking = _c.directory.run([file] { return hasContents(file); });
    if (co_await std::move(checking)) co_return _record(*track, file);
  }
  // A live track gets no further than a cover already saved.
  if (track->live()) co_return std::nullopt;
  if (!_sourceTried.contains(albumKey)) {
    auto found = co_await _searchSource(track, file);
    if (found) co_return found;
  }
  // The caller's wish and the setting must both allow going online. An album marked as tried is
  // skipped, and so is the "Unknown Artist" placeholder.
  if (online && _c.online && !_onlineTried.contains(albumKey) &&
      track->artist() != "Unknown Artist") {
    auto found = co_await _searchOnline(track, file);
    if (found) co_return found;
  }
  co_return std::nullopt;
}

// --- Where the song lives ---

Task<std::optional<std::string>> CoverFinder::_searchSource(TrackRef track, fs::path file) {
  if (track->isPc()) {
    // With no callback set, the album is not marked as tried, so a lookup made after one is set
    // will ask. The SSH branch does the same.
    if (!_c.computerCoverArt) co_return std::nullopt;
    co_return co_await _searchComputer(std::move(track), std::move(file));
  }
  if (track->isSftp()) {
    if (!_c.smallFileReader) co_return std::nullopt;
    co_return co_await _searchSsh(std::move(track), std::move(file));
  }
  if (track->isRemote()) co_return co_await _searchWebFolder(std::move(track), std::move(file));
  co_return co_await _searchLocal(std::move(track), std::move(file));
}

Task<std::optional<std::string>> CoverFinder::_searchComputer(TrackRef track, fs::path file) {
  // A copy, so that the callable stays alive and unchanged while its request is awaited.
  const auto ask = _c.computerCoverArt;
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
  // The computer answered without a picture, which counts as a search in vain, unlike the failure
  // above.
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<std::string>> CoverFinder::_searchSsh(TrackRef track, fs::path file) {
  const auto read = _c.smallFileReader;
  // None or an empty file moves on to the next name, and the album is marked only after all the
  // names have been asked for. A failure ends the search at once with the album unmarked.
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
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<std::string>> CoverFinder::_searchWebFolder(TrackRef track, fs::path file) {
  for (const char* name : {"cover.jpg", "folder.jpg", "front.jpg", "cover.png"}) {
    FetchedAnswer answer;
    try {
      auto request = fetchWhole(_c.http, track->folder() + "/" + name,
                                {{"User-Agent", kMetadataUserAgent}}, 10s, kPictureBodyLimit);
      answer = co_await std::move(request);
    } catch (const std::exception&) {
      co_return std::nullopt;  // no connection or too slow: not marked, tried again later
    }
    // The content type is checked as well as the status, so a web page sent with status 200 is not
    // stored as a cover.
    if (answer.status == 200 && answers::isImage(answer.contentType, false) &&
        !answer.body.empty()) {
      auto storing = _store(track, std::move(file), std::move(answer.body));
      co_return co_await std::move(storing);
    }
  }
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<std::string>> CoverFinder::_searchLocal(TrackRef track, fs::path file) {
  // The song's own picture is preferred; the folder's pictures are tried only when it has none.
  auto extraction = _embeddedPicture(track->path());
  auto embedded = co_await std::move(extraction);
  if (embedded && !embedded->empty()) {
    auto storing = _store(track, std::move(file), std::move(*embedded));
    co_return co_await std::move(storing);
  }
  // Run in the directory's queue because it writes the cover file there, in order with the other
  // writes. The picture is then already in place, so it is only recorded, not stored again.
  auto copying = _c.directory.run(
      [folder = fs::path(track->folder()), file] { return copyFolderPicture(folder, file); });
  if (co_await std::move(copying)) co_return _record(*track, file);
  _sourceTried.insert(track->albumKey());
  co_return std::nullopt;
}

Task<std::optional<Bytes>> CoverFinder::_embeddedPicture(std::string path) {
  auto job = runInBackground([reader = _c.tagReader, path = std::move(path)] {
    return readEmbeddedPicture(reader.get(), path);
  });
  co_return co_await std::move(job);
}

// --- Online ---

Task<std::optional<std::string>> CoverFinder::_searchOnline(TrackRef track, fs::path file) {
  auto searching = _online.find(track);
  auto found = co_await std::move(searching);
  if (found.picture) {
    auto storing = _store(track, std::move(file), std::move(*found.picture));
    co_return co_await std::move(storing);
  }
  // Marked only when the search ended without failure.
  if (!found.failed) _onlineTried.insert(track->albumKey());
  co_return std::nullopt;
}

// --- The covers kept ---

std::string CoverFinder::_record(const Track& track, const fs::path& file) {
  // `write` has noted the file already, but a cover copied from the song's folder or found on disk
  // has not been through it. Noting twice does no harm, as the names are a set.
  _c.directory.note(file);
  auto path = file.string();
  _paths[track.albumKey()] = path;
  return path;
}

Task<std::string> CoverFinder::_store(TrackRef track, fs::path file, Bytes bytes) {
  auto writing = _c.directory.write(file, std::move(bytes));
  // A failed write raises here, before anything is recorded, so no path is kept for a cover that
  // was not saved.
  co_await std::move(writing);
  co_return _record(*track, file);
}

std::optional<std::string> CoverFinder::cachedPath(const Track& track) const {
  const auto albumKey = track.albumKey();
  if (const auto known = _paths.find(albumKey); known != _paths.end()) return known->second;
  // Answered from memory alone, without a look at the disk, so it can be called where nothing may
  // be awaited.
  return _c.directory.knownPath(cover_rules::hash(albumKey) + ".img");
}

std::optional<std::string> CoverFinder::cachedName(const Track& track) const {
  const auto albumKey = track.albumKey();
  if (const auto known = _paths.find(albumKey); known != _paths.end())
    return fs::path(known->second).filename().string();
  auto name = cover_rules::hash(albumKey) + ".img";
  if (_c.directory.contains(name)) return name;
  return std::nullopt;
}

Task<std::optional<std::string>> CoverFinder::store(TrackRef track, Bytes bytes) {
  std::optional<std::string> path;
  try {
    // Replaces whatever cover the album had, as the file name depends on the album key alone. A
    // failed write gives none and raises no change.
    auto storing = _store(track, _file(*track), std::move(bytes));
    path = co_await std::move(storing);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  _onlineTried.erase(track->albumKey());
  // Raised here because this way of storing does not pass through `_run`.
  _c.coversChanged.set(_c.coversChanged.value() + 1);
  co_return path;
}

void CoverFinder::clear() {
  // Forgets only what is held in memory here; the files and their noted names belong to the
  // directory, which has its own `clear`.
  _paths.clear();
  _sourceTried.clear();
  _onlineTried.clear();
}

}  // namespace hv

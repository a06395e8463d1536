// MetadataLookup: the cover cache and the shared cover lookups.
#include "app/metadata/metadata_lookup.h"

#include <set>
#include <string_view>
#include <system_error>

#include "app/async/loop_thread.h"
#include "app/metadata/cover_rules.h"
#include "app/platform/files/atomic_file.h"

namespace hv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The queues differ mainly in their pause, from 250 ms to 3200 ms, and a request waits only for
// others in its own queue. They are built from userAgent and _c, which the class declares earlier
// and which are therefore ready first.
MetadataLookup::MetadataLookup(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _musicBrainzQueue(_c.http, {{"User-Agent", userAgent}, {"Accept", "application/json"}}, 10s,
                        1100ms),
      _fastQueue(_c.http, {{"User-Agent", userAgent}}, 10s, 250ms),
      _slowQueue(_c.http, {{"User-Agent", userAgent}}, 10s, 3200ms),
      _wikiQueue(_c.http, {{"User-Agent", userAgent}}, 15s, 300ms) {}

MetadataLookup::~MetadataLookup() = default;

namespace {

// The names of the files in the cover directory, which is made first when missing.
std::set<std::string> listCoverDirectory(const fs::path& directory) {
  fs::create_directories(directory);  // raises when it cannot be made
  std::set<std::string> names;
  std::error_code error;
  // An error ends the walk without raising, and the names read so far are kept.
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code kindError;
    if (!entry->is_directory(kindError)) names.insert(entry->path().filename().string());
  }
  return names;
}

// An empty file does not count. On failure file_size gives the largest value, which is above 0, so
// the error is tested last.
bool hasContents(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && fs::file_size(file, error) > 0 && !error;
}

// Views the bytes without copying them, so they must outlive the result.
std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Task<void> MetadataLookup::init() {
  assertOnLoopThread();
  auto listing =
      _coverDisk.run([directory = _c.coverDirectory] { return listCoverDirectory(directory); });
  auto names = co_await std::move(listing);
  // The worker only returns the names; the members change here, on the loop. Merging keeps names
  // that were recorded while the listing ran.
  _coverFiles.merge(names);
  _coverDirectory = _c.coverDirectory;
}

// The name depends on the album key alone, so tracks with the same key share one file.
fs::path MetadataLookup::_coverFile(const Track& track) const {
  return _c.coverDirectory / (cover_rules::hash(track.albumKey()) + ".img");
}

Task<std::optional<std::string>> MetadataLookup::cover(TrackRef track) {
  assertOnLoopThread();
  return cover(std::move(track), true);
}

Task<std::optional<std::string>> MetadataLookup::cover(TrackRef track, bool online) {
  assertOnLoopThread();
  const auto albumKey = track->albumKey();
  if (const auto known = _coverPaths.find(albumKey); known != _coverPaths.end())
    co_return known->second;
  // The flag is part of the key, so an offline caller never joins a lookup that may go online:
  // album key "a" gives "a#true" or "a#false".
  const std::string key = albumKey + "#" + (online ? "true" : "false");
  SharedOperation<std::optional<std::string>> running;
  if (const auto found = _coverLoads.find(key); found != _coverLoads.end()) {
    running = found->second;
  } else {
    // Filed before it starts: a lookup that ends at once removes itself again.
    _coverLoads.emplace(key, running);
    running.start(_runCover(std::move(track), online, key), "cover lookup");
  }
  co_return co_await running.result();
}

Task<std::optional<std::string>> MetadataLookup::_runCover(TrackRef track, bool online,
                                                           std::string key) {
  // Holds the object across the waits below, as its owner may let go of it meanwhile.
  const auto keepAlive = weak_from_this().lock();
  std::optional<std::string> path;
  try {
    path = co_await _loadCover(std::move(track), online);
  } catch (...) {
    // A failed lookup leaves the map too, so the next call starts afresh instead of joining the
    // failure.
    _coverLoads.erase(key);
    throw;
  }
  _coverLoads.erase(key);
  if (path) coversChanged.set(coversChanged.value() + 1);
  co_return path;
}

Task<std::optional<std::string>> MetadataLookup::_loadCover(TrackRef track, bool online) {
  const auto albumKey = track->albumKey();
  const auto file = _coverFile(*track);
  // The listing made at `init` (and kept since) tells which covers there are; one listed
  // is looked at on disk, as it may have been removed.
  const bool listed = _coverFiles.contains(file.filename().string());
  // Until the directory is known, a missing name proves nothing, so the disk is asked as well.
  // Afterwards an unlisted album goes straight to the searches.
  if (listed || !_coverDirectory) {
    auto checking = _coverDisk.run([file] { return hasContents(file); });
    if (co_await std::move(checking)) co_return _record(*track, file);
  }
  // A live track can get its cover from the cache file, but no search is made for it.
  if (track->live()) co_return std::nullopt;
  if (!_sourceTried.contains(albumKey)) {
    auto found = co_await _searchSource(track, file);
    if (found) co_return found;
  }
  // Both the caller's flag and the setting must allow this; "Unknown Artist" would make a useless
  // search term.
  if (online && onlineLookup && !_onlineTried.contains(albumKey) &&
      track->artist() != "Unknown Artist") {
    auto found = co_await _searchOnline(track, file);
    if (found) co_return found;
  }
  co_return std::nullopt;
}

// Updates the directory mark, the listing and the path in memory together, so call it only once
// the file exists.
std::string MetadataLookup::_record(const Track& track, const fs::path& file) {
  _coverDirectory = _c.coverDirectory;
  _coverFiles.insert(file.filename().string());
  auto path = file.string();
  _coverPaths[track.albumKey()] = path;
  return path;
}

Task<std::string> MetadataLookup::_store(TrackRef track, fs::path file, Bytes bytes) {
  auto writing = _writeCoverFile(file, std::move(bytes));
  // The path is recorded after the write, so a write that raises leaves no path to a file that was
  // not written.
  co_await std::move(writing);
  co_return _record(*track, file);
}

// In the cover directory's queue, after the reads and writes given before it.
Task<void> MetadataLookup::_writeCoverFile(fs::path file, Bytes bytes) {
  // The closure owns the bytes, because textOf only views them and the write runs later on the
  // worker.
  auto writing = _coverDisk.run(
      [file, bytes = std::move(bytes)] { platform::writeFileAtomically(file, textOf(bytes)); });
  co_await std::move(writing);
  _coverDirectory = _c.coverDirectory;
}

// Answers from memory and the listing without touching the disk, so it can return at once.
std::optional<std::string> MetadataLookup::cachedCoverPath(const Track& track) const {
  assertOnLoopThread();
  const auto albumKey = track.albumKey();
  if (const auto known = _coverPaths.find(albumKey); known != _coverPaths.end())
    return known->second;
  const auto name = cover_rules::hash(albumKey) + ".img";
  if (_coverDirectory && _coverFiles.contains(name)) return (*_coverDirectory / name).string();
  return std::nullopt;
}

std::optional<std::string> MetadataLookup::cachedCoverName(const Track& track) {
  assertOnLoopThread();
  const auto albumKey = track.albumKey();
  // A known path such as "covers/x.img" is cut to "x.img", the form the listing holds.
  if (const auto known = _coverPaths.find(albumKey); known != _coverPaths.end())
    return fs::path(known->second).filename().string();
  auto name = cover_rules::hash(albumKey) + ".img";
  if (_coverFiles.contains(name)) return name;
  return std::nullopt;
}

Task<std::optional<std::string>> MetadataLookup::storeCover(TrackRef track, Bytes bytes) {
  assertOnLoopThread();
  std::optional<std::string> path;
  try {
    auto storing = _store(track, _coverFile(*track), std::move(bytes));
    path = co_await std::move(storing);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  _onlineTried.erase(track->albumKey());
  // A replaced cover keeps its path, since that comes from the album key; the counter is what
  // tells of the change.
  coversChanged.set(coversChanged.value() + 1);
  co_return path;
}

Task<void> MetadataLookup::clearCache() {
  assertOnLoopThread();
  _coverFiles.clear();
  _artistPhotos.clear();
  _noPhoto = {};
  _infoCache.clear();
  _coverPaths.clear();
  _sourceTried.clear();
  _onlineTried.clear();
  // With this unset, a lookup that starts during the removal asks the disk, and its check queues
  // behind the removal on the same worker.
  _coverDirectory.reset();
  auto removing = _coverDisk.run([directory = _c.coverDirectory] {
    std::error_code ignored;
    // Errors are dropped, so the removal is best effort and files may remain.
    fs::remove_all(directory, ignored);
  });
  co_await std::move(removing);
}

}  // namespace hv

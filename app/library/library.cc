#include "app/library/library.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/stat.h>

#include <set>
#include <utility>

#include "app/async/background.h"
#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/library/library_cache.h"
#include "app/library/tag_reading.h"

namespace hv {
namespace {

// What a worker makes of the cache file: the song lists and their index, ready to show.
struct LoadedCache {
  std::optional<std::vector<std::string>> webSources;
  std::vector<TrackRef> localTracks, webTracks;
  std::shared_ptr<const LibraryIndex> index;
};

// Web songs are kept only for the sources in `sources`: the file's own when it has them.
std::optional<LoadedCache> loadCacheFile(const std::filesystem::path& file,
                                         const std::vector<std::string>& sources) {
  auto contents = readLibraryCache(file);
  if (!contents) return std::nullopt;
  LoadedCache loaded;
  loaded.webSources = std::move(contents->webSources);
  const auto& keptSources = loaded.webSources ? *loaded.webSources : sources;
  const std::set<std::string> kept(keptSources.begin(), keptSources.end());
  loaded.localTracks = std::move(contents->localTracks);
  for (auto& track : contents->tracksWithSource)
    if (kept.contains(*track->source())) loaded.webTracks.push_back(std::move(track));
  loaded.index = std::make_shared<const LibraryIndex>(loaded.localTracks, loaded.webTracks);
  return loaded;
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

Library::Library(const platform::TagReader& tagReader, std::filesystem::path cacheFile)
    : _tagReader(tagReader), _cache(std::move(cacheFile)) {}

Task<TrackRef> Library::songForFile(std::string path) const {
  assertOnLoopThread();
  if (TrackRef known = trackByPath(path)) co_return known;
  auto read = [path = std::move(path), &reader = _tagReader] {
    return readTagsInIsolate({path}, reader).front();
  };
  Track song = co_await runInBackground(std::move(read));
  co_return std::make_shared<const Track>(std::move(song));
}

Task<void> Library::loadCache() {
  assertOnLoopThread();
  std::optional<LoadedCache> loaded;
  try {
    // Decoding and indexing 100,000 songs takes longer than a frame: not on the loop.
    auto load = [file = _cache.file(), sources = _webSources] {
      auto result = loadCacheFile(file, sources);
      // Decoding and indexing leave megabytes of freed scratch memory that the allocator
      // would otherwise keep resident for the program's whole run.
      releaseFreeMemory();
      return result;
    };
    loaded = co_await runInBackground(std::move(load));
  } catch (const std::exception& error) {
    printDiagnostic(std::string("Library cache unreadable: ") + error.what());
    co_return;
  }
  if (!loaded) co_return;
  _savedCache.reset();
  if (loaded->webSources) _webSources = std::move(*loaded->webSources);
  _localTracks = std::move(loaded->localTracks);
  _webTracks = std::move(loaded->webTracks);
  show(std::move(loaded->index), ++_buildsStarted);
}

Task<void> Library::saveCache() {
  const unsigned long save = ++_savesStarted;
  _savedCache.reset();
  // The worker renders the snapshot of this moment; the tracks are immutable.
  platform::AtomicFileWriter::Render render = [tracks = _index->tracks(), web = _webSources] {
    return encodeLibraryCache(tracks, web);
  };
  try {
    co_await _cache.write(std::move(render));
    auto look = [file = _cache.file()] { return cacheFileState(file); };
    std::optional<CacheFileState> written = co_await runInBackground(std::move(look));
    if (save == _savesStarted) _savedCache = written;
  } catch (const std::exception& error) {
    printDiagnostic(std::string("Could not save library cache: ") + error.what());
  }
}

std::optional<Library::CacheFileState> Library::cacheFileState(const std::filesystem::path& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return CacheFileState{
      .device = info.st_dev,
      .inode = info.st_ino,
      .sizeBytes = info.st_size,
      .modifiedNs =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Task<void> Library::rebuild() {
  const unsigned long build = ++_buildsStarted;
  // From snapshots of the lists: the index and the tracks are immutable once made.
  auto make = [local = _localTracks, web = _webTracks] {
    return std::make_shared<const LibraryIndex>(local, web);
  };
  std::shared_ptr<const LibraryIndex> index = co_await runInBackground(std::move(make));
  show(std::move(index), build);
}

void Library::show(std::shared_ptr<const LibraryIndex> index, unsigned long build) {
  // Builds may end out of order; an older one must not hide a newer one.
  if (build < _buildShown) return;
  _buildShown = build;
  std::shared_ptr<const LibraryIndex> old = std::exchange(_index, std::move(index));
  ++_revision;
  notifyListeners();
  // Freeing a large index takes milliseconds; a worker does it when nobody else holds it.
  runOnWorker([old = std::move(old)]() mutable { old.reset(); });
}

Task<void> Library::addWebSource(std::string source, std::vector<Track> tracks) {
  assertOnLoopThread();
  std::map<std::string, TrackRef> probed;
  std::vector<TrackRef> others;
  for (const auto& track : _webTracks) {
    if (track->source() != source)
      others.push_back(track);
    else if (track->probed())
      probed.emplace(track->path(), track);
  }
  for (auto& track : tracks) {
    auto earlier = probed.find(track.path());
    others.push_back(earlier != probed.end() ? earlier->second
                                             : std::make_shared<const Track>(std::move(track)));
  }
  std::erase(_webSources, source);
  _webSources.push_back(source);
  _webTracks = std::move(others);
  co_await rebuild();
  co_await saveCache();
}

Task<void> Library::removeWebSource(std::string source) {
  assertOnLoopThread();
  std::erase(_webSources, source);
  std::erase_if(_webTracks, [&](const TrackRef& track) { return track->source() == source; });
  co_await rebuild();
  co_await saveCache();
}

Task<void> Library::updateWebTracks(std::map<std::string, Track> changes) {
  assertOnLoopThread();
  if (changes.empty()) co_return;
  for (auto& track : _webTracks)
    if (auto change = changes.find(track->path()); change != changes.end())
      track = std::make_shared<const Track>(change->second);
  co_await rebuild();
  co_await saveCache();
}

std::size_t Library::webTrackCount(const std::string& source) const {
  assertOnLoopThread();
  return static_cast<std::size_t>(
      std::count_if(_webTracks.begin(), _webTracks.end(),
                    [&](const TrackRef& track) { return track->source() == source; }));
}

}  // namespace hv

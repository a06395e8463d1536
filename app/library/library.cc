#include "app/library/library.h"

#include <fstream>
#include <set>
#include <sstream>

#include "app/async/background.h"
#include "app/async/diagnostic.h"
#include "app/library/library_cache.h"

namespace hv {
namespace {

std::vector<TrackRef> shared(std::vector<Track> tracks) {
  std::vector<TrackRef> refs;
  refs.reserve(tracks.size());
  for (auto& track : tracks) refs.push_back(std::make_shared<const Track>(std::move(track)));
  return refs;
}

// Reads and decodes the cache file away from the loop; none when there is no file.
std::optional<LibraryCacheContents> readCacheFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(file)) return std::nullopt;
    throw std::runtime_error("cannot open " + file.string());
  }
  std::stringstream text;
  text << in.rdbuf();
  return decodeLibraryCache(text.str());
}

}  // namespace

Library::Library(const platform::TagReader& tagReader, std::filesystem::path cacheFile)
    : _tagReader(tagReader), _cache(std::move(cacheFile)) {}

Task<void> Library::loadCache() {
  std::optional<LibraryCacheContents> contents;
  try {
    auto read = [file = _cache.file()] { return readCacheFile(file); };
    contents = co_await runInBackground(std::move(read));
  } catch (const std::exception& error) {
    printDiagnostic(std::string("Library cache unreadable: ") + error.what());
    co_return;
  }
  if (!contents) co_return;
  if (contents->webSources) _webSources = *contents->webSources;
  _localTracks = shared(std::move(contents->localTracks));
  const std::set<std::string> kept(_webSources.begin(), _webSources.end());
  _webTracks.clear();
  for (auto& track : contents->tracksWithSource)
    if (kept.contains(*track.source()))
      _webTracks.push_back(std::make_shared<const Track>(std::move(track)));
  rebuild();
}

Task<void> Library::saveCache() {
  // The worker renders the snapshot of this moment; the tracks are immutable.
  platform::AtomicFileWriter::Render render = [tracks = _index->tracks(), web = _webSources] {
    return encodeLibraryCache(tracks, web);
  };
  try {
    co_await _cache.write(std::move(render));
  } catch (const std::exception& error) {
    printDiagnostic(std::string("Could not save library cache: ") + error.what());
  }
}

void Library::rebuild() {
  _index = std::make_shared<const LibraryIndex>(_localTracks, _webTracks);
  ++_revision;
  notifyListeners();
}

Task<void> Library::addWebSource(std::string source, std::vector<Track> tracks) {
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
  rebuild();
  co_await saveCache();
}

Task<void> Library::removeWebSource(std::string source) {
  std::erase(_webSources, source);
  std::erase_if(_webTracks, [&](const TrackRef& track) { return track->source() == source; });
  rebuild();
  co_await saveCache();
}

Task<void> Library::updateWebTracks(std::map<std::string, Track> changes) {
  if (changes.empty()) co_return;
  for (auto& track : _webTracks)
    if (auto change = changes.find(track->path()); change != changes.end())
      track = std::make_shared<const Track>(change->second);
  rebuild();
  co_await saveCache();
}

std::size_t Library::webTrackCount(const std::string& source) const {
  return static_cast<std::size_t>(
      std::count_if(_webTracks.begin(), _webTracks.end(),
                    [&](const TrackRef& track) { return track->source() == source; }));
}

}  // namespace hv

#include "server/companion/computer_library.h"

#include <algorithm>
#include <unordered_map>

#include "app/async/background.h"
#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/computer/poster/wall_clock.h"
#include "app/library/folder_walk.h"

namespace hv::companion {
namespace {

// True when the files under `roots` are not exactly `known` with the same sizes and times,
// or other folders than `unreadable` cannot be listed. The songs kept for a folder that
// still cannot be listed count as they were.
bool filesDiffer(const std::vector<std::string>& roots, const std::vector<TrackRef>& known,
                 const std::vector<std::string>& unreadable) {
  std::unordered_map<std::string_view, const Track*> byPath;
  for (const auto& track : known) byPath.emplace(track->path(), track.get());
  std::size_t found = 0;
  std::vector<std::string> unreadableNow;
  for (const auto& root : roots) {
    const FoundMusic music = findMusicFiles(root);
    for (const auto& file : music.files) {
      auto old = byPath.find(file.path);
      if (old == byPath.end() || !file.stamp || file.stamp->sizeBytes != old->second->sizeBytes() ||
          file.stamp->modifiedMs != old->second->modifiedMs())
        return true;
      ++found;
    }
    for (const auto& folder : music.unreadable) unreadableNow.push_back(folder.path);
  }
  if (unreadableNow != unreadable) return true;
  const auto unlisted = std::count_if(known.begin(), known.end(), [&](const TrackRef& track) {
    return std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& folder) {
      return isBelowFolder(track->path(), folder);
    });
  });
  return found + std::size_t(unlisted) != byPath.size();
}

}  // namespace

ComputerLibrary::ComputerLibrary(const platform::TagReader& tagReader,
                                 const platform::Crypto& crypto,
                                 std::vector<std::string> musicFolders,
                                 std::filesystem::path cacheFile, Duration rescanEvery)
    : _crypto(crypto),
      _musicFolders(std::move(musicFolders)),
      _rescanEvery(rescanEvery),
      _library(tagReader, std::move(cacheFile)) {
  _library.setDesktopFolders(_musicFolders);
}

void ComputerLibrary::start() {
  _work.spawn(_follow(), "following the music folders");
}

Task<void> ComputerLibrary::_follow() {
  co_await _library.loadCache();
  // The songs of the last run answer for this computer while the first scan runs.
  co_await _takeSongs();
  co_await _scan();
  for (;;) {
    co_await sleep(_rescanEvery);
    // Named first: g++ 12 breaks a coroutine that awaits a call inside a condition.
    const bool changed = co_await _foldersChanged();
    if (changed)
      co_await _scan();
    else
      _lastScan = systemUnixSeconds();
  }
}

Task<void> ComputerLibrary::_scan() {
  co_await _library.scan();
  // A folder that stays unreadable is told of once, not at every look.
  const std::optional<std::string>& error = _library.scanError();
  if (error && error != _reportedError)
    printDiagnostic("harmovia-server library scan failed: " + *error);
  _reportedError = error;
  co_await _takeSongs();
  _lastScan = systemUnixSeconds();
  // The songs are out first; their loudness follows in a list of a new version. The line
  // comes once that list is out, so whoever waits for it sees the list that stays.
  const int before = _library.revision();
  co_await _library.measureLoudness();
  if (_library.revision() != before) co_await _takeSongs();
  printDiagnostic("harmovia-server library: " + std::to_string(_songs->tracks.size()) + " songs");
}

Task<bool> ComputerLibrary::_foldersChanged() {
  const std::vector<std::string> roots = co_await _library.findRoots();
  if (roots != _library.roots()) co_return true;
  auto compare = [roots, known = _library.localTracks(),
                  unreadable = _library.unreadableFolders()] {
    return filesDiffer(roots, known, unreadable);
  };
  co_return co_await runInBackground(std::move(compare));
}

Task<void> ComputerLibrary::_takeSongs() {
  // Tracks and folders are copied into the job, but `crypto` is captured by reference and must
  // outlive it.
  auto make = [tracks = _library.localTracks(), folders = _musicFolders, &crypto = _crypto] {
    return std::make_shared<const SongList>(makeSongList(tracks, folders, crypto));
  };
  // The pointer is replaced as a whole, so a reader holding a copy of the earlier one keeps a
  // complete list.
  _songs = co_await runInBackground(std::move(make));
}

}  // namespace hv::companion

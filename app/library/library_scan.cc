// Scanning the music folders into the library's local songs.
#include <unordered_map>

#include "app/async/background.h"
#include "app/library/folder_walk.h"
#include "app/library/library.h"
#include "app/library/tag_reading.h"

namespace hv {
namespace {

// Which found files are unchanged since they were read (same size and time) and which
// must be read again.
struct ScanPlan {
  std::vector<TrackRef> kept;
  std::vector<std::string> toRead;
};

ScanPlan planScan(std::vector<std::string> paths, std::vector<TrackRef> known) {
  std::unordered_map<std::string_view, TrackRef> byPath;
  for (const auto& track : known) byPath.emplace(track->path(), track);
  ScanPlan plan;
  for (auto& path : paths) {
    auto old = byPath.find(path);
    if (old != byPath.end()) {
      const auto stamp = readFileStamp(path);
      if (stamp && stamp->sizeBytes == old->second->sizeBytes() &&
          stamp->modifiedMs == old->second->modifiedMs()) {
        plan.kept.push_back(old->second);
        continue;
      }
    }
    plan.toRead.push_back(std::move(path));
  }
  return plan;
}

}  // namespace

Task<std::vector<std::string>> Library::findRoots() {
  auto existing = [folders = _desktopFolders] {
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
      std::error_code error;
      if (std::filesystem::is_directory(folder, error)) roots.push_back(folder);
    }
    return roots;
  };
  co_return co_await runInBackground(std::move(existing));
}

Task<void> Library::scan() {
  if (_scanning) co_return;
  _scanning = true;
  _scanned = 0;
  _scanTotal = 0;
  _scanError.reset();
  notifyListeners();
  try {
    co_await runScan();
  } catch (const std::exception& error) {
    _scanError = error.what();
  }
  _scanning = false;
  notifyListeners();
}

Task<void> Library::runScan() {
  _roots = co_await findRoots();
  auto walk = [roots = _roots] {
    std::vector<std::string> paths;
    for (const auto& root : roots) {
      auto found = findMusicFiles(root);
      paths.insert(paths.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    return paths;
  };
  std::vector<std::string> paths = co_await runInBackground(std::move(walk));
  _scanTotal = paths.size();
  notifyListeners();

  auto plan = [paths = std::move(paths), known = _localTracks]() mutable {
    return planScan(std::move(paths), std::move(known));
  };
  ScanPlan scanPlan = co_await runInBackground(std::move(plan));
  std::vector<TrackRef> result = std::move(scanPlan.kept);
  _scanned = result.size();
  notifyListeners();

  for (std::size_t start = 0; start < scanPlan.toRead.size(); start += kBatchSize) {
    const auto end = std::min(start + kBatchSize, scanPlan.toRead.size());
    std::vector<std::string> batch(scanPlan.toRead.begin() + static_cast<long>(start),
                                   scanPlan.toRead.begin() + static_cast<long>(end));
    auto read = [batch = std::move(batch), &reader = _tagReader] {
      return readTagsInIsolate(batch, reader);
    };
    for (auto& track : co_await runInBackground(std::move(read)))
      result.push_back(std::make_shared<const Track>(std::move(track)));
    _scanned += end - start;
    notifyListeners();
  }
  _localTracks = std::move(result);
  rebuild();
  co_await saveCache();
}

}  // namespace hv

// Scanning the music folders into the library's local songs.
#include <algorithm>
#include <deque>
#include <thread>
#include <unordered_map>

#include "app/async/background.h"
#include "app/async/loop_thread.h"
#include "app/library/folder_walk.h"
#include "app/library/library.h"
#include "app/library/tag_reading.h"

namespace hv {
namespace {

// Which found files are unchanged since they were read (same size and time) and which
// must be read again.
struct ScanPlan {
  // Songs carried over as the same shared objects, without reading their files again.
  std::vector<TrackRef> kept;
  std::vector<std::string> toRead;
};

// Takes both lists by value, so it works on its own copies away from the loop thread and can move
// paths out. A file without a stamp, with an unknown path or with a changed size or time goes to
// `toRead`. A known song whose file was not found lands in neither list and so drops out of the
// library.
ScanPlan planScan(std::vector<MusicFile> files, std::vector<TrackRef> known) {
  std::unordered_map<std::string_view, TrackRef> byPath;
  byPath.reserve(known.size());
  // If two known tracks share a path, emplace keeps the first.
  for (const auto& track : known) byPath.emplace(track->path(), track);
  ScanPlan plan;
  for (auto& file : files) {
    auto old = byPath.find(file.path);
    if (old != byPath.end() && file.stamp && file.stamp->sizeBytes == old->second->sizeBytes() &&
        file.stamp->modifiedMs == old->second->modifiedMs()) {
      plan.kept.push_back(old->second);
      continue;
    }
    plan.toRead.push_back(std::move(file.path));
  }
  return plan;
}

}  // namespace

Task<std::vector<std::string>> Library::findRoots() {
  assertOnLoopThread();
  // The folder list is copied in, so the background work does not touch the member.
  auto existing = [folders = _desktopFolders] {
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
      // With an error code passed, a folder that is missing or cannot be examined is left out
      // instead of throwing.
      std::error_code error;
      if (std::filesystem::is_directory(folder, error)) roots.push_back(folder);
    }
    return roots;
  };
  co_return co_await runInBackground(std::move(existing));
}

Task<void> Library::scan() {
  assertOnLoopThread();
  // Nothing suspends between this test and the assignment below, and both run on the loop thread,
  // so a call made during a scan returns at once.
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
  // Reached after success and after a caught failure alike, so that a later scan can start.
  _scanning = false;
  notifyListeners();
}

// `_localTracks` is replaced only once the last batch is in, so a failure before that leaves the
// previous songs in place.
Task<void> Library::runScan() {
  _roots = co_await findRoots();
  auto walk = [roots = _roots] {
    std::vector<MusicFile> files;
    for (const auto& root : roots) {
      auto found = findMusicFiles(root);
      files.insert(files.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    return files;
  };
  std::vector<MusicFile> files = co_await runInBackground(std::move(walk));
  _scanTotal = files.size();
  notifyListeners();

  auto plan = [files = std::move(files), known = _localTracks]() mutable {
    return planScan(std::move(files), std::move(known));
  };
  ScanPlan scanPlan = co_await runInBackground(std::move(plan));
  std::vector<TrackRef> result = std::move(scanPlan.kept);
  // Kept songs count as done at once: with 900 of 1000 files unchanged, progress starts at 900.
  _scanned = result.size();
  notifyListeners();

  // Batches are read by as many workers as there are processors, and taken back in order.
  const std::vector<std::string>& toRead = scanPlan.toRead;
  auto readBatch = [&](std::size_t start) {
    const auto end = std::min(start + kBatchSize, toRead.size());
    std::vector<std::string> batch(toRead.begin() + static_cast<long>(start),
                                   toRead.begin() + static_cast<long>(end));
    auto read = [batch = std::move(batch), &reader = _tagReader] {
      return readTagsInIsolate(batch, reader);
    };
    return runInBackground(std::move(read));
  };
  // hardware_concurrency may return 0; without the minimum of 1 no batch would be queued and the
  // loop below would read nothing.
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::deque<Task<std::vector<Track>>> reading;
  std::size_t next = 0;
  for (; next < toRead.size() && reading.size() < workers; next += kBatchSize)
    reading.push_back(readBatch(next));
  while (!reading.empty()) {
    Task<std::vector<Track>> oldest = std::move(reading.front());
    reading.pop_front();
    std::vector<Track> tracks = co_await std::move(oldest);
    // One batch is added for each one taken out, so the queue never holds more than `workers`.
    if (next < toRead.size()) {
      reading.push_back(readBatch(next));
      next += kBatchSize;
    }
    for (auto& track : tracks) result.push_back(std::make_shared<const Track>(std::move(track)));
    // The loop above moved from the elements, not the vector, so its size still counts them.
    _scanned += tracks.size();
    notifyListeners();
  }
  _localTracks = std::move(result);
  co_await rebuild();
  co_await saveCache();
}

}  // namespace hv

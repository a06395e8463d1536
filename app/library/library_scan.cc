// Scanning the music folders into the library's local songs.
#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/async/background.h"
#include "app/async/loop_thread.h"
#include "app/library/folder_walk.h"
#include "app/library/library.h"
#include "app/library/tag_reading.h"

namespace hv {
namespace {

constexpr const char* kOneUnreadable =
    "Couldn’t read the folder {folder} ({error}); its songs were kept as they were.";
constexpr const char* kSomeUnreadable =
    "Couldn’t read {count} folders, such as {folder} ({error}); their songs were kept as they "
    "were.";

// Which found files are unchanged since they were read (same size and time), which must
// be read again, and which songs stay as they were because their folder could not be
// listed.
struct ScanPlan {
  std::vector<TrackRef> kept;
  std::vector<std::string> toRead;
  std::vector<TrackRef> unlisted;
};

ScanPlan planScan(std::vector<MusicFile> files, const std::vector<std::string>& unreadable,
                  std::vector<TrackRef> known) {
  std::unordered_map<std::string_view, TrackRef> byPath;
  byPath.reserve(known.size());
  for (const auto& track : known) byPath.emplace(track->path(), track);
  ScanPlan plan;
  if (!unreadable.empty()) {
    // A music folder inside an unreadable one was still walked on its own.
    std::unordered_set<std::string_view> found;
    for (const auto& file : files) found.insert(file.path);
    for (const auto& track : known)
      if (!found.contains(track->path()) &&
          std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& folder) {
            return isBelowFolder(track->path(), folder);
          }))
        plan.unlisted.push_back(track);
  }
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

std::string replaced(std::string text, std::string_view mark, const std::string& value) {
  if (const auto at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), value);
  return text;
}

// The scan's one error for the folders it could not list.
std::string unreadableError(const std::vector<UnreadableFolder>& folders) {
  std::string text = folders.size() == 1 ? kOneUnreadable : kSomeUnreadable;
  text = replaced(std::move(text), "{count}", std::to_string(folders.size()));
  text = replaced(std::move(text), "{folder}", folders.front().path);
  return replaced(std::move(text), "{error}", folders.front().error);
}

}  // namespace

Task<std::vector<std::string>> Library::findRoots() {
  assertOnLoopThread();
  auto existing = [folders = _desktopFolders] {
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
      // A folder that is not there is no root; one that cannot be looked at may well be,
      // and the walk then keeps its songs as it keeps those of any folder it cannot list.
      std::error_code error;
      const bool directory = std::filesystem::is_directory(folder, error);
      const bool gone =
          error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
      if (directory || (error && !gone)) roots.push_back(folder);
    }
    return roots;
  };
  co_return co_await runInBackground(std::move(existing));
}

Task<void> Library::scan() {
  assertOnLoopThread();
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
  if (_measureAfterScan) co_await measureLoudness();
}

Task<void> Library::runScan() {
  _roots = co_await findRoots();
  auto walk = [roots = _roots] {
    FoundMusic all;
    for (const auto& root : roots) {
      auto found = findMusicFiles(root);
      all.files.insert(all.files.end(), std::make_move_iterator(found.files.begin()),
                       std::make_move_iterator(found.files.end()));
      all.unreadable.insert(all.unreadable.end(), found.unreadable.begin(), found.unreadable.end());
    }
    return all;
  };
  FoundMusic found = co_await runInBackground(std::move(walk));
  _scanTotal = found.files.size();
  notifyListeners();

  std::vector<std::string> unreadable;
  for (const auto& folder : found.unreadable) unreadable.push_back(folder.path);
  auto plan = [files = std::move(found.files), unreadable, known = _localTracks,
               cacheFile = _cache.file()]() mutable {
    // The cache file as it is before anything is read, to tell whether it changed since.
    std::optional<CacheFileState> cache = cacheFileState(cacheFile);
    return std::pair(planScan(std::move(files), unreadable, std::move(known)), cache);
  };
  auto [scanPlan, cacheBefore] = co_await runInBackground(std::move(plan));
  std::vector<TrackRef> result = std::move(scanPlan.kept);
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
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::deque<Task<std::vector<Track>>> reading;
  std::size_t next = 0;
  for (; next < toRead.size() && reading.size() < workers; next += kBatchSize)
    reading.push_back(readBatch(next));
  while (!reading.empty()) {
    Task<std::vector<Track>> oldest = std::move(reading.front());
    reading.pop_front();
    std::vector<Track> tracks = co_await std::move(oldest);
    if (next < toRead.size()) {
      reading.push_back(readBatch(next));
      next += kBatchSize;
    }
    for (auto& track : tracks) result.push_back(std::make_shared<const Track>(std::move(track)));
    _scanned += tracks.size();
    notifyListeners();
  }
  result.insert(result.end(), scanPlan.unlisted.begin(), scanPlan.unlisted.end());
  // The very same songs in the same order: the index shown and the cache file written
  // (when no one changed it since) already hold them.
  const bool unchanged = scanPlan.toRead.empty() && result == _localTracks;
  _localTracks = std::move(result);
  _unreadableFolders = std::move(unreadable);
  // The scan went through, but what those folders hold now is not known. Said only of a
  // music folder itself or of one whose songs were kept: a folder that was never readable
  // and held nothing (a drive's lost+found) is no news.
  std::vector<UnreadableFolder> worthSaying;
  for (auto& folder : found.unreadable) {
    const bool isRoot = std::find(_roots.begin(), _roots.end(), folder.path) != _roots.end();
    const bool heldSongs = std::any_of(
        scanPlan.unlisted.begin(), scanPlan.unlisted.end(),
        [&](const TrackRef& track) { return isBelowFolder(track->path(), folder.path); });
    if (isRoot || heldSongs) worthSaying.push_back(std::move(folder));
  }
  if (!worthSaying.empty()) _scanError = unreadableError(worthSaying);
  if (unchanged && _buildShown == _buildsStarted)
    show(_index, ++_buildsStarted);  // shown again: listeners hear of the scan's end
  else
    co_await rebuild();
  if (unchanged && _savedCache && _savedCache == cacheBefore) co_return;
  co_await saveCache();
}

}  // namespace hv

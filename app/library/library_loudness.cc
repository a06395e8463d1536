// Measuring the loudness of local songs on the workers, after a scan.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <thread>
#include <unordered_map>

#include "app/async/background.h"
#include "app/async/loop_thread.h"
#include "app/library/library.h"

namespace hv {
namespace {

// Songs per worker job: one, since a song takes tens of milliseconds, far more than a job's
// way to a worker and back, and larger batches left cores idle at the end of a short list.
constexpr std::size_t kMeasureBatch = 1;
// Measured songs are put into the library (and the cache) after this many, so a long
// measurement that is cut short keeps most of its work, while a large library is not
// rebuilt and saved hundreds of times on the way.
constexpr std::size_t kKeepEvery = 1000;

using Measured = std::vector<std::pair<std::string, std::optional<platform::Loudness>>>;

}  // namespace

Task<void> Library::measureLoudness() {
  assertOnLoopThread();
  if (!_meter || _measuring) co_return;
  std::vector<std::string> paths;
  // A file changed while it was measured (a scan in between) is measured next time.
  std::unordered_map<std::string, std::int64_t> stamps;
  for (const auto& track : _localTracks)
    if (!track->loudness() && !_unmeasurable.contains(track->path())) {
      paths.push_back(track->path());
      stamps.emplace(track->path(), track->modifiedMs());
    }
  if (paths.empty()) co_return;
  _measuring = true;
  _measured = 0;
  _measureTotal = paths.size();
  notifyListeners();

  std::unordered_map<std::string, platform::Loudness> found;
  // Puts what was measured into the songs that are still there unchanged.
  const auto keep = [&]() -> Task<void> {
    if (found.empty()) co_return;
    std::vector<TrackRef> tracks = _localTracks;
    for (auto& track : tracks)
      if (auto it = found.find(track->path());
          it != found.end() && !track->loudness() && stamps[track->path()] == track->modifiedMs())
        track = std::make_shared<const Track>(track->withLoudness(it->second));
    found.clear();
    _localTracks = std::move(tracks);
    co_await rebuild();
    co_await saveCache();
  };

  auto measureBatch = [&](std::size_t start) {
    const auto end = std::min(start + kMeasureBatch, paths.size());
    std::vector<std::string> batch(paths.begin() + long(start), paths.begin() + long(end));
    auto measure = [batch = std::move(batch), meter = _meter] {
      Measured results;
      for (const auto& path : batch) results.emplace_back(path, meter->measure(path));
      return results;
    };
    return runInBackground(std::move(measure));
  };
  // One core is left to the song playing: decoding at full speed on every core of a small
  // car computer would make the player stutter.
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency()) - 1;
  std::deque<Task<Measured>> running;
  std::size_t next = 0;
  for (; next < paths.size() && running.size() < workers; next += kMeasureBatch)
    running.push_back(measureBatch(next));
  std::size_t sinceKept = 0;
  while (!running.empty()) {
    Task<Measured> oldest = std::move(running.front());
    running.pop_front();
    Measured results = co_await std::move(oldest);
    if (next < paths.size()) {
      running.push_back(measureBatch(next));
      next += kMeasureBatch;
    }
    for (auto& [path, loudness] : results) {
      if (loudness)
        found.emplace(std::move(path), *loudness);
      else
        _unmeasurable.insert(std::move(path));
    }
    _measured += results.size();
    sinceKept += results.size();
    if (sinceKept >= kKeepEvery) {
      sinceKept = 0;
      auto keeping = keep();
      co_await std::move(keeping);
    }
    notifyListeners();
  }
  auto keeping = keep();
  co_await std::move(keeping);
  _measuring = false;
  notifyListeners();
}

}  // namespace hv

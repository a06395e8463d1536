// The library at scale: scanning a 10,000-file tree against MPD's database update and
// find, and loading, indexing, searching and holding 100,000 songs.
//
//   scan_files_per_s        a full scan of a fresh 10,000-file tree (Library::scan with the
//                           TagLib reader on the GLib loop), median of 3 after one untimed scan
//   mpd_files_per_s, scan_vs_mpd
//                           MPD's update of an empty database from the same tree, median of 3
//                           after one untimed; the ratio is our rate over MPD's
//   rescan_unchanged_ms, find_ms, rescan_unchanged_vs_find
//                           a scan of the unchanged tree after a first scan against
//                           `find DIR -type f -printf '%s %T@\n'`; the ratio is our time over
//                           find's
//   cache_load_100k_ms      Library::loadCache of a 100,000-song cache file, indexes included,
//                           median of 9 in this process
//   loop_block_100k_ms      the longest time the loop was held up during such a load
//   cache_load_100k_first_ms  the same load as the first thing a new process does, as at
//                           the program's start: every page of memory is new to it
//   rebuild_100k_ms         building the LibraryIndex of 100,000 songs, median of 9
//   search_100k_us          one query (songs, albums and artists) on 100,000 songs, median of
//                           several typical query texts
//   rss_100k_mb             resident memory of 100,000 loaded songs in that new process, over
//                           what it had before
//
//   bench_library [--keep] [--no-scan]
//     --keep leaves the generated files in place for a look; --no-scan measures only the
//     100,000-song figures
#include "app/library/library.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/library/library_cache.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "bench/library_baselines.h"
#include "bench/library_maker.h"
#include "bench/metric.h"

namespace {

namespace fs = std::filesystem;
using hv::Clock;

constexpr std::size_t kScanFiles = 10'000;
constexpr std::size_t kLargeLibrary = 100'000;
constexpr std::uint64_t kSeed = 1;
constexpr int kScanRuns = 3;
constexpr int kRescanRuns = 5;
constexpr int kLoadRuns = 9;
constexpr int kRebuildRuns = 9;
constexpr int kSearchRuns = 5;
constexpr auto kTaskLimit = std::chrono::minutes(2);
constexpr const char* kFirstLoadMode = "--first-load-of";
// What people type into a search field: whole and partial words, two-word phrases, a name
// with an accent, and a text nothing holds.
constexpr std::string_view kQueries[] = {"love", "midnight", "the wild", "echo",     "son",
                                         "café", "river of", "mara",     "zeppelin", "live"};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "harmovia-library-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    _path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!_keep) fs::remove_all(_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return _path; }
  void keep() { _keep = true; }

 private:
  fs::path _path;
  bool _keep = false;
};

struct LoopRun {
  double seconds = 0;
  double longestStallMs = 0;  ///< longest gap between two ticks of a 1 ms timer
};

// Runs a task on the GLib loop the way the program's loop does (blocking iterations, woken
// by the workers' posts) until it ends; throws its failure, or when it takes over kTaskLimit.
LoopRun runOnLoop(hv::Scheduler& loop, hv::Task<void> task) {
  bool finished = false;
  std::exception_ptr error;
  auto body = [&]() -> hv::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  LoopRun result;
  auto lastTick = Clock::now();
  auto tick = [&] {
    const auto now = Clock::now();
    result.longestStallMs = std::max(
        result.longestStallMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
    lastTick = now;
  };
  const auto started = Clock::now();
  hv::SpawnHandle handle = hv::spawn(body());
  hv::TimerHandle ticks = loop.every(std::chrono::milliseconds(1), tick);
  while (!finished && Clock::now() - started < kTaskLimit) g_main_context_iteration(nullptr, TRUE);
  result.seconds = since(started);
  tick();  // the stretch from the last tick to the end, which a final step may have held
  ticks.cancel();
  if (!finished) {
    handle.cancel();
    throw std::runtime_error("a library task did not finish in time");
  }
  if (error) std::rethrow_exception(error);
  return result;
}

// --- Scanning the 10,000-file tree ---

struct ScanFigures {
  double scanSeconds = 0, rescanSeconds = 0;
};

ScanFigures measureScans(hv::Scheduler& loop, const fs::path& music, const fs::path& work) {
  const hv::platform::TagLibTagReader reader;
  auto scanOnce = [&](hv::Library& library) {
    const LoopRun run = runOnLoop(loop, library.scan());
    if (library.scanError()) throw std::runtime_error("scan failed: " + *library.scanError());
    if (library.tracks().size() != kScanFiles)
      throw std::runtime_error("the scan found " + std::to_string(library.tracks().size()) +
                               " songs");
    return run.seconds;
  };
  {
    // Untimed: fills the page cache and starts the worker threads.
    hv::Library warm(reader, work / "warm-library.json");
    warm.setDesktopFolders({music.string()});
    scanOnce(warm);
  }
  std::vector<double> scans, rescans;
  for (int i = 0; i < kScanRuns; ++i) {
    hv::Library library(reader, work / "library.json");
    library.setDesktopFolders({music.string()});
    scans.push_back(scanOnce(library));
    if (i + 1 == kScanRuns)
      for (int k = 0; k < kRescanRuns; ++k) rescans.push_back(scanOnce(library));
  }
  return {hv::bench::median(scans), hv::bench::median(rescans)};
}

void measureScanFigures(hv::Scheduler& loop, const fs::path& work) {
  const fs::path music = work / "music";
  const auto made = hv::bench::makeLibrary(kScanFiles, music, kSeed);
  std::fprintf(stderr, "%zu files (%zu FLAC, %zu untagged), %zu KB\n", made.files, made.flacFiles,
               made.taglessFiles, made.bytes / 1024);
  const ScanFigures scans = measureScans(loop, music, work);
  std::vector<double> mpdTimes;
  hv::bench::timeMpdUpdate(music, work / "mpd");  // untimed, as ours
  for (int i = 0; i < kScanRuns; ++i)
    mpdTimes.push_back(hv::bench::timeMpdUpdate(music, work / "mpd"));
  std::vector<double> findTimes;
  for (int i = 0; i < kRescanRuns + 1; ++i) findTimes.push_back(hv::bench::timeFind(music));
  findTimes.erase(findTimes.begin());  // the untimed first
  const double ours = kScanFiles / scans.scanSeconds;
  const double mpd = kScanFiles / hv::bench::median(mpdTimes);
  const double find = hv::bench::median(findTimes);
  hv::bench::printMetric("scan_files_per_s", ours);
  hv::bench::printMetric("mpd_files_per_s", mpd);
  hv::bench::printRatio("scan", "mpd", ours, mpd);
  hv::bench::printMetric("rescan_unchanged_ms", scans.rescanSeconds * 1000);
  hv::bench::printMetric("find_ms", find * 1000);
  hv::bench::printMetric("rescan_unchanged_vs_find", scans.rescanSeconds / find);
}

// --- 100,000 songs ---

std::vector<hv::TrackRef> largeLibrary() {
  std::vector<hv::TrackRef> tracks;
  tracks.reserve(kLargeLibrary);
  std::int64_t modified = 1'700'000'000'000;
  for (auto& song : hv::bench::planLibrary(kLargeLibrary, kSeed)) {
    const bool tagged = song.format != hv::bench::SongFormat::kUntagged;
    tracks.push_back(std::make_shared<const hv::Track>(
        hv::Track({.path = "/home/listener/Music/" + song.relativePath,
                   .title = std::move(song.title),
                   .artist = std::move(song.artist),
                   .album = std::move(song.album),
                   .genre = song.genre.starts_with("(") ? "Rock" : std::move(song.genre),
                   .trackNumber = song.number,
                   .year = tagged ? std::optional<int>(song.year) : std::nullopt,
                   .durationMs = song.seconds * 1000,
                   .sizeBytes = song.seconds * 16'000 + 4'000,
                   .modifiedMs = modified += 997,
                   .tagged = tagged})));
  }
  return tracks;
}

struct LoadFigures {
  double loadMs = 0, stallMs = 0;
};

LoadFigures measureCacheLoads(hv::Scheduler& loop, const fs::path& cacheFile) {
  const hv::platform::TagLibTagReader reader;
  std::vector<double> loads, stalls;
  for (int i = 0; i < kLoadRuns; ++i) {
    hv::Library library(reader, cacheFile);
    const LoopRun run = runOnLoop(loop, library.loadCache());
    if (library.tracks().size() != kLargeLibrary)
      throw std::runtime_error("the cache gave " + std::to_string(library.tracks().size()) +
                               " songs");
    loads.push_back(run.seconds * 1000);
    stalls.push_back(run.longestStallMs);
  }
  return {hv::bench::median(loads), hv::bench::median(stalls)};
}

double measureRebuilds(const std::vector<hv::TrackRef>& tracks) {
  std::vector<double> times;
  for (int i = 0; i < kRebuildRuns; ++i) {
    const auto started = Clock::now();
    const hv::LibraryIndex index(tracks, {});
    times.push_back(since(started) * 1000);
    if (index.tracks().size() != tracks.size()) throw std::runtime_error("songs went missing");
  }
  return hv::bench::median(times);
}

double measureSearches(const std::vector<hv::TrackRef>& tracks) {
  const hv::LibraryIndex index(tracks, {});
  std::vector<double> times;
  for (const std::string_view text : kQueries) {
    const std::string query(text);
    std::size_t found = 0;
    for (int i = 0; i < kSearchRuns; ++i) {
      const auto started = Clock::now();
      {
        const auto songs = index.searchTracks(query);
        const auto albums = index.searchAlbums(query);
        const auto artists = index.searchArtists(query);
        found = songs.size() + albums.size() + artists.size();
      }
      times.push_back(since(started) * 1e6);
    }
    std::fprintf(stderr, "search \"%s\": %zu results\n", query.c_str(), found);
  }
  return hv::bench::median(times);
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  throw std::runtime_error("no VmRSS in /proc/self/status");
}

// In a process of its own, as at the program's start, so that nothing the benchmark made
// before is counted or reused: the growth of resident memory from loading the cache, in
// kilobytes, and the milliseconds the load took.
int printFirstLoad(const fs::path& cacheFile) {
  hv::GLibScheduler loop;
  hv::SchedulerScope scope(loop);
  const hv::platform::TagLibTagReader reader;
  hv::Library library(reader, cacheFile);
  const long before = residentKilobytes();
  const LoopRun run = runOnLoop(loop, library.loadCache());
  const long after = residentKilobytes();
  if (library.tracks().size() != kLargeLibrary) throw std::runtime_error("the cache gave less");
  std::printf("%ld %f\n", after - before, run.seconds * 1000);
  return 0;
}

struct FirstLoad {
  double residentMegabytes = 0, milliseconds = 0;
};

FirstLoad measureFirstLoad(const fs::path& cacheFile, const fs::path& work) {
  const std::string output = hv::bench::outputOf(
      {"/proc/self/exe", kFirstLoadMode, cacheFile.string()}, work / "first-load.out");
  FirstLoad figures;
  long kilobytes = 0;
  if (std::sscanf(output.c_str(), "%ld %lf", &kilobytes, &figures.milliseconds) != 2)
    throw std::runtime_error("the first load printed " + output);
  figures.residentMegabytes = static_cast<double>(kilobytes) / 1024;
  return figures;
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string_view(argv[1]) == kFirstLoadMode) return printFirstLoad(argv[2]);
    TempFolder work;
    bool scanning = true;
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--keep") {
        work.keep();
        std::fprintf(stderr, "files kept in %s\n", work.path().c_str());
      } else if (std::string_view(argv[i]) == "--no-scan") {
        scanning = false;
      } else {
        throw std::runtime_error("usage: bench_library [--keep] [--no-scan]");
      }
    }
    hv::GLibScheduler loop;
    hv::SchedulerScope scope(loop);
    if (scanning) measureScanFigures(loop, work.path());

    const fs::path cacheFile = work.path() / "large" / hv::Library::kCacheFileName;
    fs::create_directories(cacheFile.parent_path());
    {
      const auto tracks = largeLibrary();
      writeFile(cacheFile, hv::encodeLibraryCache(tracks, {}));
      hv::bench::printMetric("rebuild_100k_ms", measureRebuilds(tracks));
      hv::bench::printMetric("search_100k_us", measureSearches(tracks));
    }
    const LoadFigures loads = measureCacheLoads(loop, cacheFile);
    hv::bench::printMetric("cache_load_100k_ms", loads.loadMs);
    hv::bench::printMetric("loop_block_100k_ms", loads.stallMs);
    const FirstLoad first = measureFirstLoad(cacheFile, work.path());
    hv::bench::printMetric("cache_load_100k_first_ms", first.milliseconds);
    hv::bench::printMetric("rss_100k_mb", first.residentMegabytes);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_library: %s\n", error.what());
    return 1;
  }
}

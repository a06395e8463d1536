// A paired computer's songs in the app: a relay and a companion as child processes on
// loopback, the companion over a generated library of 10,000 songs and one real 40 s MP3,
// the app's MusicServers and engine in this process.
//
//   pc_sync_10k_ms: a first sync, from syncLibrary on a closed connection to the 10,001
//     songs in a fresh library (median of 3; the companion's scan is not timed)
//   play_start_pc_ms: playTracks of the computer's MP3 to playing with data ready, on an
//     open connection, with real GStreamer players into a synchronised fakesink (median
//     of 9 after a warm-up)
//
//   bench_computer [--runs N]   sets the count of the play start's median
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/computer/playback_computers.h"
#include "app/library/library.h"
#include "bench/library_maker.h"
#include "bench/metric.h"
#include "bench/paired_computer.h"
#include "bench/player_engine.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace hv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kGeneratedSongs = 10'000;
constexpr std::size_t kSongs = kGeneratedSongs + 1;
constexpr int kSyncs = 3;
constexpr int kDefaultPlays = 9;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The companion's folder: the generated library and the real MP3 the player plays.
std::filesystem::path writeMusic(const std::filesystem::path& folder) {
  const auto music = folder / "Music";
  bench::makeLibrary(kGeneratedSongs, music, 1);
  std::filesystem::create_directories(music / "Generator/Tones");
  std::filesystem::copy_file(test::generatedAudio().longMp3, music / "Generator/Tones/Sine.mp3");
  return music;
}

/// One sync into a fresh library over a fresh connection: its milliseconds.
double syncMs(bench::PairedComputer& computer, std::unique_ptr<Library>& library,
              const std::filesystem::path& cacheFile) {
  static const test::NoTags tags;
  computer.connection()->close();
  library = std::make_unique<Library>(tags, cacheFile);
  computer.servers().attachLibrary(*library);
  const auto start = Clock::now();
  // When the sync's steps begin, by the progress it shows: where the time goes.
  std::optional<double> connectedAt, addingAt;
  auto steps = computer.servers().addListener([&] {
    const auto& progress = computer.servers().statuses().at(computer.server().id).progress;
    if (!connectedAt && progress && progress->starts_with("Connected."))
      connectedAt = millisecondsSince(start);
    if (!addingAt && progress && progress->starts_with("Adding "))
      addingAt = millisecondsSince(start);
  });
  test::runOnLoop(computer.servers().syncLibrary(computer.server()), 60s);
  const double took = millisecondsSince(start);
  std::cerr << "sync: " << took << " ms; connected at " << connectedAt.value_or(-1)
            << " ms, song list in at " << addingAt.value_or(-1) << " ms\n";
  const auto& status = computer.servers().statuses().at(computer.server().id);
  if (status.error) throw std::runtime_error("the sync failed: " + *status.error);
  if (library->tracks().size() != kSongs)
    throw std::runtime_error("the sync brought " + std::to_string(library->tracks().size()) +
                             " songs");
  return took;
}

double playStartMs(bench::PairedComputer& computer, Library& library, int runs) {
  const auto& tracks = library.tracks();
  const auto sine = std::find_if(tracks.begin(), tracks.end(), [](const TrackRef& track) {
    return track->title() == "Sine" && track->isPc();
  });
  if (sine == tracks.end()) throw std::runtime_error("the computer's MP3 is not in the library");
  test::runOnLoop(computer.connection()->ensureConnected(), 30s);
  bench::PlayerEngine player(library);
  player.engine->setServers(std::make_shared<PlaybackComputers>(computer.servers()));
  player.timeToPlay(*sine);  // warms GStreamer's decoders
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(player.timeToPlay(*sine));
  test::runOnLoop(player.engine->stop());
  return bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
  int plays = kDefaultPlays;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) plays = std::max(1, std::atoi(argv[++i]));
  }
  // The engine's diagnostics go to standard error while it runs.
  bench::HeldFigures figures;
  try {
    test::TempFolder folder;
    const auto music = writeMusic(folder.path());
    bench::PairedComputer computer(music, kSongs, 300s);
    // The first connect of the process loads GStreamer's plugins; the app has them loaded
    // by the time it syncs.
    test::runOnLoop(computer.connection()->ensureConnected(true), 30s);

    std::unique_ptr<Library> library;
    std::vector<double> syncs;
    for (int i = 0; i < kSyncs; ++i)
      syncs.push_back(syncMs(computer, library, folder.path() / "library.json"));
    figures.add("pc_sync_10k_ms", bench::median(syncs));
    figures.add("play_start_pc_ms", playStartMs(computer, *library, plays));
  } catch (const std::exception& error) {
    std::cerr << "bench_computer: " << error.what() << "\n";
    return 1;
  }
  figures.print();
  return 0;
}

// Playback figures of the engine on real GStreamer players (into a synchronised fakesink):
//   play_start_local_ms     playTracks of a local MP3 to playing with data ready (median)
//   play_start_http_ms      the same over a loopback HTTP server (median)
//   resume_after_outage_ms  a web song held through a 20 s refusal of every connection:
//                           from the server answering again to playing again
//   deadzone_copy_silence_ms  a web song downloaded ahead while it plays, whose stream then
//                           stops after ten seconds of audio with no answer from then on:
//                           the silence from the music stopping to it playing on
//   crossfade_cpu_percent   CPU time of the process over wall time during a 6 s crossfade
//                           of two local songs (100 = one core)
//   gapless_gap_ms          two local FLAC files, the second readied to follow: the silence
//                           added or music cut between them in the player's output (goal 0)
//
//   bench_playback [--runs N]
#include <glib/gstdio.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/library/library.h"
#include "app/playback/prefetch_cache.h"
#include "bench/metric.h"
#include "bench/player_engine.h"
#include "plugins/media/gst/gst_audio_player.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace hv;
using hv::test::NoTags;
using hv::test::songAt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 9;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// One engine with real players, on an empty library.
struct Bench {
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  NoTags tags;
  Library library{tags, "/dev/null/library.json"};
  bench::PlayerEngine player{library};
};

double playStartLocal(Bench& bench, int runs) {
  const auto track = songAt(hv::test::generatedAudio().longMp3, "Local", 40'000);
  bench.player.timeToPlay(track);  // warms GStreamer's registry and the page cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(bench.player.timeToPlay(track));
  return bench::median(times);
}

double playStartHttp(Bench& bench, int runs) {
  hv::test::LoopbackHttpServer server;
  server.serveFile("/song.mp3", hv::test::readFile(hv::test::generatedAudio().longMp3),
                   "audio/mpeg");
  const auto track = songAt(server.url("/song.mp3"), "Web", 40'000);
  bench.player.timeToPlay(track);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(bench.player.timeToPlay(track));
  hv::test::runOnLoop(bench.player.engine->stop());
  return bench::median(times);
}

// The data stops after ten seconds of audio and the server then refuses every connection
// for twenty seconds; the engine holds and continues once its checks get through again.
double resumeAfterOutage(Bench& bench) {
  hv::test::LoopbackHttpServer server;
  const Bytes mp3 = hv::test::readFile(hv::test::generatedAudio().longMp3);
  const std::size_t tenSeconds =
      hv::test::id3Size(mp3) + 10 * hv::test::GeneratedAudio::kLongBytesPerSecond;
  hv::test::DeadZoneSong deadZone(server, "/song.mp3", mp3, tenSeconds, 20s);
  hv::test::runOnLoop(
      bench.player.engine->playTracks({songAt(server.url("/song.mp3"), "Tunnel", 40'000)}));
  if (!hv::test::iterateUntil([&] { return bench.player.engine->holdMessage.value().has_value(); },
                              30s))
    throw std::runtime_error("the engine never held the song");
  if (!hv::test::iterateUntil(
          [&] {
            return deadZone.backAt() && bench.scheduler.now() >= *deadZone.backAt() &&
                   bench.player.playingWithData();
          },
          40s))
    throw std::runtime_error("the engine never continued the song");
  const double resumed =
      std::chrono::duration<double, std::milli>(bench.scheduler.now() - *deadZone.backAt()).count();
  hv::test::runOnLoop(bench.player.engine->stop());
  return resumed;
}

// The copy is complete seconds before the stream runs dry; the dead zone then answers the
// player nothing at all. Timed from the engine no longer playing with data to playing again.
double deadZoneCopySilence(Bench& bench) {
  hv::test::LoopbackHttpServer server;
  const Bytes mp3 = hv::test::readFile(hv::test::generatedAudio().longMp3);
  const std::size_t tenSeconds =
      hv::test::id3Size(mp3) + 10 * hv::test::GeneratedAudio::kLongBytesPerSecond;
  bool streamed = false;
  server.answer("/copied.mp3", [&](const hv::test::ReceivedRequest& request) {
    hv::test::ScriptedAnswer answer;
    answer.headers = {{"Content-Type", "audio/mpeg"}};
    answer.body = mp3;
    answer.ranges = true;
    if (request.header("User-Agent") == PrefetchCache::kUserAgent) return answer;
    if (!streamed) {
      streamed = true;
      answer.ranges = false;
      answer.stallAfter = tenSeconds;
    } else {
      answer.headDelay = hv::test::kForever;
    }
    return answer;
  });
  hv::test::TempFolder folder;
  const auto cache = std::make_shared<PrefetchCache>(
      PrefetchCache::Collaborators{.http = bench.player.http, .temporaryDirectory = folder.path()});
  hv::test::runOnLoop(cache->init());
  bench.player.engine->setPrefetch(cache);
  const auto song = songAt(server.url("/copied.mp3"), "Copied", 40'000);
  hv::test::runOnLoop(bench.player.engine->playTracks({song}));
  if (!hv::test::iterateUntil([&] { return bench.player.playingWithData(); }, 10s))
    throw std::runtime_error("the song never played");
  if (!hv::test::iterateUntil([&] { return cache->cachedFile(*song).has_value(); }, 9s))
    throw std::runtime_error("the song was not downloaded ahead in time");
  if (!hv::test::iterateUntil([&] { return !bench.player.playingWithData(); }, 15s))
    throw std::runtime_error("the stream never ran dry");
  const auto stopped = Clock::now();
  if (!hv::test::iterateUntil([&] { return bench.player.playingWithData(); }, 30s))
    throw std::runtime_error("the song never went on from its copy");
  const double silence = millisecondsSince(stopped);
  hv::test::runOnLoop(bench.player.engine->stop());
  bench.player.engine->setPrefetch(nullptr);
  return silence;
}

double crossfadeCpu(Bench& bench) {
  bench.player.engine->crossfadeSeconds.set(6);
  const std::vector<TrackRef> list = {songAt(hv::test::sineFlac(14, 440), "A", 14'000),
                                      songAt(hv::test::sineFlac(14, 550), "B", 14'000)};
  hv::test::runOnLoop(bench.player.engine->playTracks(list));
  if (!hv::test::iterateUntil(
          [&] { return bench.player.engine->nowPlaying.value()->title() == "B"; }, 15s))
    throw std::runtime_error("the crossfade never started");
  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  hv::test::iterateUntil([] { return false; }, 6s);
  const double wall = millisecondsSince(start) / 1000;
  const double cpu = cpuSeconds() - cpuBefore;
  hv::test::runOnLoop(bench.player.engine->stop());
  return 100 * cpu / wall;
}

double gaplessGap(Bench&) {
  const std::vector<std::size_t> lengths = {44100 + 321, 44100 + 4321};
  const auto files = hv::test::cutSineFlacs(lengths, 440);
  gchar* made = g_dir_make_tmp("hv-bench-gapless-XXXXXX", nullptr);
  if (!made) throw std::runtime_error("no temporary folder");
  const std::string folder = made;
  g_free(made);
  const std::string out = folder + "/out.wav";
  std::size_t samples = 0;
  {
    media::GstAudioPlayer player(platform::PlayerSettings{}, hv::test::wavSink(out));
    hv::test::runOnLoop(player.load(platform::LocalFile{files[0]}));
    if (!player.setNext(platform::LocalFile{files[1]}))
      throw std::runtime_error("the player refused the next file");
    player.play();
    if (!hv::test::iterateUntil(
            [&] { return player.processingState() == platform::ProcessingState::completed; }, 10s))
      throw std::runtime_error("the two files never finished");
    hv::test::runOnLoop(player.dispose());
    samples = hv::test::readWavSamples(out).size();
  }
  g_remove(out.c_str());
  g_rmdir(folder.c_str());
  const double expected = double(lengths[0] + lengths[1]);
  return std::abs(double(samples) - expected) / 44.1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = kDefaultRuns;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  // The engine's diagnostics (a player error in the dead zone, say) go to standard error
  // while it runs.
  bench::HeldFigures figures;
  try {
    hv::test::generatedAudio();
    Bench bench;
    figures.add("play_start_local_ms", playStartLocal(bench, runs));
    figures.add("play_start_http_ms", playStartHttp(bench, runs));
    figures.add("resume_after_outage_ms", resumeAfterOutage(bench));
    figures.add("deadzone_copy_silence_ms", deadZoneCopySilence(bench));
    figures.add("crossfade_cpu_percent", crossfadeCpu(bench));
    figures.add("gapless_gap_ms", gaplessGap(bench));
  } catch (const std::exception& error) {
    std::cerr << "bench_playback: " << error.what() << "\n";
    return 1;
  }
  figures.print();
  return 0;
}

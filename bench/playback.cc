// Playback figures of the engine on real GStreamer players (into a synchronised fakesink):
//   play_start_local_ms     playTracks of a local MP3 to playing with data ready (median)
//   play_start_http_ms      the same over a loopback HTTP server (median)
//   resume_after_outage_ms  a web song held through a 20 s refusal of every connection:
//                           from the server answering again to playing again
//   crossfade_cpu_percent   CPU time of the process over wall time during a 6 s crossfade
//                           of two local songs (100 = one core)
//
//   bench_playback [--runs N]
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/glib_uuid_generator.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/playback/audio_handler.h"
#include "bench/metric.h"
#include "plugins/media/gst/gst_audio_player_factory.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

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

/// One engine with real players, as the program builds it.
class Bench {
 public:
  Bench() {
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [](const std::string&) {},
    });
  }
  ~Bench() {
    engine.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  bool playingWithData() const {
    const auto& state = engine->mediaSession.playbackState.value();
    return state.playing && state.processingState == platform::MediaProcessingState::ready &&
           !engine->holdMessage.value();
  }

  /// Milliseconds from playTracks to playing with data ready.
  double timeToPlay(const TrackRef& track) {
    hv::test::runOnLoop(engine->stop());
    const auto start = Clock::now();
    hv::test::runOnLoop(engine->playTracks({track}), 10s);
    if (!hv::test::iterateUntil([&] { return playingWithData(); }, 10s))
      throw std::runtime_error("the song never played: " + track->path());
    return millisecondsSince(start);
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  media::GstAudioPlayerFactory players{"fakesink sync=true"};
  platform::GLibUuidGenerator uuids;
  platform::SoupHttpClient http;
  platform::GioTcpConnector tcp;
  NoTags tags;
  Library library{tags, "/dev/null/library.json"};
  std::unique_ptr<HarmoviaAudioHandler> engine;
};

double playStartLocal(Bench& bench, int runs) {
  const auto track = songAt(hv::test::generatedAudio().longMp3, "Local", 40'000);
  bench.timeToPlay(track);  // warms GStreamer's registry and the page cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(bench.timeToPlay(track));
  return bench::median(times);
}

double playStartHttp(Bench& bench, int runs) {
  hv::test::LoopbackHttpServer server;
  server.serveFile("/song.mp3", hv::test::readFile(hv::test::generatedAudio().longMp3),
                   "audio/mpeg");
  const auto track = songAt(server.url("/song.mp3"), "Web", 40'000);
  bench.timeToPlay(track);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(bench.timeToPlay(track));
  hv::test::runOnLoop(bench.engine->stop());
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
      bench.engine->playTracks({songAt(server.url("/song.mp3"), "Tunnel", 40'000)}));
  if (!hv::test::iterateUntil([&] { return bench.engine->holdMessage.value().has_value(); }, 30s))
    throw std::runtime_error("the engine never held the song");
  if (!hv::test::iterateUntil(
          [&] {
            return deadZone.backAt() && bench.scheduler.now() >= *deadZone.backAt() &&
                   bench.playingWithData();
          },
          40s))
    throw std::runtime_error("the engine never continued the song");
  const double resumed =
      std::chrono::duration<double, std::milli>(bench.scheduler.now() - *deadZone.backAt()).count();
  hv::test::runOnLoop(bench.engine->stop());
  return resumed;
}

double crossfadeCpu(Bench& bench) {
  bench.engine->crossfadeSeconds.set(6);
  const std::vector<TrackRef> list = {songAt(hv::test::sineFlac(14, 440), "A", 14'000),
                                      songAt(hv::test::sineFlac(14, 550), "B", 14'000)};
  hv::test::runOnLoop(bench.engine->playTracks(list));
  if (!hv::test::iterateUntil([&] { return bench.engine->nowPlaying.value()->title() == "B"; },
                              15s))
    throw std::runtime_error("the crossfade never started");
  const double cpuBefore = cpuSeconds();
  const auto start = Clock::now();
  hv::test::iterateUntil([] { return false; }, 6s);
  const double wall = millisecondsSince(start) / 1000;
  const double cpu = cpuSeconds() - cpuBefore;
  hv::test::runOnLoop(bench.engine->stop());
  return 100 * cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = kDefaultRuns;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  // The engine's diagnostics (a player error in the dead zone, say) go to standard error
  // while it runs, so that standard output carries the figures alone.
  std::fflush(stdout);
  const int figures = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::vector<std::pair<const char*, double>> measured;
  try {
    hv::test::generatedAudio();
    Bench bench;
    measured.emplace_back("play_start_local_ms", playStartLocal(bench, runs));
    measured.emplace_back("play_start_http_ms", playStartHttp(bench, runs));
    measured.emplace_back("resume_after_outage_ms", resumeAfterOutage(bench));
    measured.emplace_back("crossfade_cpu_percent", crossfadeCpu(bench));
  } catch (const std::exception& error) {
    std::cerr << "bench_playback: " << error.what() << "\n";
    return 1;
  }
  std::fflush(stdout);
  dup2(figures, STDOUT_FILENO);
  close(figures);
  for (const auto& [name, value] : measured) hv::bench::printMetric(name, value);
  return 0;
}

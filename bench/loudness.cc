// Loudness measurement and gapless transitions.
//
//   songs_measured_per_second   Library::measureLoudness on all cores over 48 FLAC songs of
//                               20 s (44.1 kHz stereo pink noise at several levels)
//   ffmpeg_songs_per_second     ffmpeg's ebur128 filter over the same files, as many
//                               processes at a time as there are processors
//   loudness_vs_ffmpeg          the first over the second (goal ≥ 2)
//   gapless_gap_ms              two local FLAC files, the second readied to follow: silence
//                               added or music cut between them in the output (goal 0)
//   gapless_gap_web_ms          the same with the second song on a loopback HTTP server,
//                               downloaded ahead by the download-ahead cache while the first
//                               plays, as the engine readies a web song (goal ≤ 20)
//   web_gap_streamed_ms         a web song that was not downloaded ahead: from the song
//                               before completing to the next one playing in the other
//                               player (what the listener hears as a gap)
//
//   bench_loudness
#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/library/library.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/playback/prefetch_cache.h"
#include "bench/metric.h"
#include "bench/player_engine.h"
#include "plugins/media/gst/gst_audio_player.h"
#include "plugins/media/gst/loudness_meter.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace hv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSongs = 48;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command line; throws when it fails.
void shell(const std::string& line) {
  gint status = 0;
  const gchar* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(text);
  }
  if (!g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error("failed: " + line.substr(0, 200));
}

std::string processes() {
  return std::to_string(std::max(1u, std::thread::hardware_concurrency()));
}

// The songs, made by ffmpeg at once on all cores.
void makeSongs(const std::string& folder) {
  std::string numbers;
  for (int i = 0; i < kSongs; ++i) numbers += std::to_string(i) + " ";
  shell("for i in " + numbers + "; do echo $i; done | xargs -P " + processes() +
        " -I{} /usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "'anoisesrc=color=pink:sample_rate=44100:duration=20:seed={}' -af "
        "'aformat=channel_layouts=stereo,volume=pow(10\\,-{}/80)' " +
        folder + "/song{}.flac");
}

double ffmpegRate(const std::string& folder) {
  const auto start = Clock::now();
  shell("ls " + folder + "/*.flac | xargs -P " + processes() +
        " -I{} /usr/bin/ffmpeg -nostdin -hide_banner -nostats -i {} -af ebur128 -f null - "
        "2>/dev/null");
  return kSongs / secondsSince(start);
}

double ourRate(const std::string& folder) {
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::TagLibTagReader tags;
  Library library{tags, folder + "/cache/library.json"};
  library.setDesktopFolders({folder});
  library.setLoudnessMeter(std::make_shared<media::GstLoudnessMeter>(), false);
  test::runOnLoop(library.scan());
  // GStreamer is loaded and its registry read, as in the running program.
  media::measureLoudness(folder + "/song0.flac");
  if (library.localTracks().size() != std::size_t(kSongs))
    throw std::runtime_error("the scan found " + std::to_string(library.localTracks().size()));
  const auto start = Clock::now();
  test::runOnLoop(library.measureLoudness(), 600s);
  const double rate = kSongs / secondsSince(start);
  for (const auto& track : library.localTracks())
    if (!track->loudness()) throw std::runtime_error("not measured: " + track->path());
  return rate;
}

// Plays `first` with `second` readied to follow; the samples added or missing, in ms.
double gapBetween(const std::string& first, const std::string& second, std::size_t expected) {
  test::TempFolder folder;
  const std::string out = (folder.path() / "out.wav").string();
  media::GstAudioPlayer player(platform::PlayerSettings{}, test::wavSink(out));
  test::runOnLoop(player.load(platform::LocalFile{first}));
  if (!player.setNext(platform::LocalFile{second}))
    throw std::runtime_error("the player refused the next file");
  player.play();
  if (!test::iterateUntil(
          [&] { return player.processingState() == platform::ProcessingState::completed; }, 20s))
    throw std::runtime_error("the two files never finished");
  test::runOnLoop(player.dispose());
  const std::size_t samples = test::readWavSamples(out).size();
  return std::abs(double(samples) - double(expected)) / 44.1;
}

const std::vector<std::size_t> kLengths = {44100 + 321, 44100 + 4321};

double localGap() {
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  const auto files = test::cutSineFlacs(kLengths, 440);
  return gapBetween(files[0], files[1], kLengths[0] + kLengths[1]);
}

struct WebGaps {
  double downloaded = 0;
  double streamed = 0;
};

WebGaps webGaps() {
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  const auto files = test::cutSineFlacs(kLengths, 440);
  test::LoopbackHttpServer server;
  server.serveFile("/second.flac", test::readFile(files[1]), "audio/flac");
  WebGaps gaps;
  {
    test::TempFolder temporary;
    platform::SoupHttpClient http;
    PrefetchCache cache({.http = http, .temporaryDirectory = temporary.path()});
    test::runOnLoop(cache.init());
    Track::Fields fields;
    fields.path = server.url("/second.flac");
    fields.title = "Second";
    const auto song = std::make_shared<const Track>(std::move(fields));
    cache.want({song}, song);
    if (!test::iterateUntil([&] { return cache.cachedFile(*song).has_value(); }, 20s))
      throw std::runtime_error("the web song was never downloaded ahead");
    gaps.downloaded = gapBetween(files[0], *cache.cachedFile(*song), kLengths[0] + kLengths[1]);
  }
  // Not readied: the next song loads into the other player when the first completes.
  media::GstAudioPlayer first(platform::PlayerSettings{}, "fakesink sync=true");
  media::GstAudioPlayer second(platform::PlayerSettings{}, "fakesink sync=true");
  test::runOnLoop(first.load(platform::LocalFile{files[0]}));
  first.play();
  if (!test::iterateUntil(
          [&] { return first.processingState() == platform::ProcessingState::completed; }, 20s))
    throw std::runtime_error("the first song never finished");
  const auto ended = Clock::now();
  test::runOnLoop(second.load(platform::WebAddress{server.url("/second.flac")}));
  second.play();
  if (!test::iterateUntil([&] { return second.position() > Duration::zero(); }, 20s))
    throw std::runtime_error("the web song never played");
  gaps.streamed = secondsSince(ended) * 1000;
  test::runOnLoop(first.dispose());
  test::runOnLoop(second.dispose());
  return gaps;
}

}  // namespace

int main() {
  bench::HeldFigures figures;
  double ours = 0, theirs = 0;
  try {
    test::TempFolder folder;
    const std::string songs = folder.path().string();
    makeSongs(songs);
    // Both read the files from the page cache: one untimed pass warms it.
    ffmpegRate(songs);
    theirs = ffmpegRate(songs);
    ours = ourRate(songs);
    figures.add("songs_measured_per_second", ours);
    figures.add("ffmpeg_songs_per_second", theirs);
    figures.add("gapless_gap_ms", localGap());
    const WebGaps web = webGaps();
    figures.add("gapless_gap_web_ms", web.downloaded);
    figures.add("web_gap_streamed_ms", web.streamed);
  } catch (const std::exception& error) {
    std::cerr << "bench_loudness: " << error.what() << "\n";
    return 1;
  }
  figures.print();
  bench::printRatio("loudness", "ffmpeg", ours, theirs);
  return 0;
}

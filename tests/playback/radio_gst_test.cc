// Stations and HLS as real servers serve them, played by the engine on real GStreamer
// players: an Icecast station fed by ffmpeg, reached directly and through its playlists,
// and an HLS film of a song that ffmpeg cut into segments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/glib_uuid_generator.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/playback/audio_handler.h"
#include "app/playback/prefetch_cache.h"
#include "app/sources/web_source.h"
#include "plugins/media/gst/gst_audio_player.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"
#include "tests/support/web_servers.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SinkPlayers final : public platform::AudioPlayerFactory {
 public:
  std::unique_ptr<platform::AudioPlayer> create(const platform::PlayerSettings& settings) override {
    return std::make_unique<media::GstAudioPlayer>(settings, "fakesink sync=true");
  }
};

class WebRadioTest : public ::testing::Test {
 protected:
  WebRadioTest() {
    generatedAudio();  // also starts GStreamer
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [this](const std::string& line) { log.push_back(line); },
    });
    engine->setWeb(std::shared_ptr<WebLink>(&web, [](WebLink*) {}));
    runOnLoop(cache->init());
    engine->setPrefetch(cache);
  }

  ~WebRadioTest() override {
    if (HasFailure()) {
      std::cout << "The play log:\n";
      for (const auto& line : log) std::cout << line << "\n";
    }
    engine.reset();
    cache.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  std::vector<TrackRef> resolved(const std::string& address) {
    std::vector<TrackRef> songs;
    for (auto& track : runOnLoop(web.resolve(address), 20s))
      songs.push_back(std::make_shared<const Track>(std::move(track)));
    return songs;
  }
  std::string streamTitle() const { return engine->streamTitle.value().value_or(""); }
  bool downloadedAhead() const {
    return std::any_of(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("Downloading ahead");
    });
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  SinkPlayers players;
  platform::GLibUuidGenerator uuids;
  platform::SoupHttpClient http;
  platform::GioTcpConnector tcp;
  WebSource web{{.http = http}};
  NoTags tags;
  Library library{tags, "/dev/null/library.json"};
  std::vector<std::string> log;
  TempFolder temporary;
  std::shared_ptr<PrefetchCache> cache =
      std::make_shared<PrefetchCache>(PrefetchCache::Collaborators{
          .http = http,
          .temporaryDirectory = temporary.path(),
          .log = [this](const std::string& line) { log.push_back(line); }});
  std::unique_ptr<HarmoviaAudioHandler> engine;
};

struct StationAddress {
  const char* name;
  // The path on Icecast, or none for the PLS of the loopback server.
  const char* path;
  // The station's name as the address gives it.
  const char* station;
};

class StationTest : public WebRadioTest, public ::testing::WithParamInterface<StationAddress> {};

// Icecast's mount "/stream.mp3" is named like a song; whichever way it is reached, it plays
// as the station it is, with the titles it sends, and is never downloaded ahead.
TEST_P(StationTest, PlaysAsAStationWithTheStreamsTitles) {
  if (auto reason = IcecastStation::unavailableReason()) GTEST_SKIP() << *reason;
  IcecastStation station("Loop FM", "Jazz");
  station.setTitle("First Song");
  LoopbackHttpServer lists;
  lists.answer("/station.pls",
               ScriptedAnswer{.headers = {{"Content-Type", "audio/x-scpls"}},
                              .body = bytesOf("[playlist]\nFile1=" + station.url("/stream.mp3") +
                                              "\nTitle1=Loop\nLength1=-1\nNumberOfEntries=1\n")});
  const std::string address =
      GetParam().path ? station.url(GetParam().path) : lists.url("/station.pls");

  const auto songs = resolved(address);
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_TRUE(songs[0]->live());
  EXPECT_EQ(songs[0]->title(), GetParam().station);
  EXPECT_EQ(songs[0]->path(), station.url("/stream.mp3"));

  runOnLoop(engine->playTracks(songs));
  ASSERT_TRUE(iterateUntil([&] { return streamTitle() == "First Song"; }, 10s))
      << "the stream's title is \"" << streamTitle() << "\"";
  station.setTitle("Second Song");
  ASSERT_TRUE(iterateUntil([&] { return streamTitle() == "Second Song"; }, 10s));
  const auto item = engine->mediaSession.mediaItem.value();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "Second Song");
  EXPECT_EQ(item->artist, GetParam().station);
  EXPECT_TRUE(engine->mediaSession.playbackState.value().playing);

  // Well past the moment a song is asked for ahead, nothing went to the song cache.
  ASSERT_GE(engine->position.value(), 3s);
  iterateUntil([] { return false; }, 300ms);
  EXPECT_FALSE(downloadedAhead());
  EXPECT_TRUE(fs::is_empty(*cache->directory()));
}

INSTANTIATE_TEST_SUITE_P(Icecast, StationTest,
                         ::testing::Values(StationAddress{"Mount", "/stream.mp3", "Loop FM"},
                                           StationAddress{"M3u", "/stream.mp3.m3u", "Loop FM"},
                                           StationAddress{"Xspf", "/stream.mp3.xspf", "Loop FM"},
                                           StationAddress{"Pls", nullptr, "Loop"}),
                         [](const auto& address) { return std::string(address.param.name); });

// HLS video on demand, as ffmpeg writes it: a list of every segment with its length and an
// end. It is a song with that length, sought like one, and no copy is made of the list.
TEST_F(WebRadioTest, HlsOnDemandPlaysAsASongThatCanBeSought) {
  TempFolder hls;
  ChildProcess making("/usr/bin/ffmpeg",
                      {"-hide_banner",
                       "-nostdin",
                       "-loglevel",
                       "error",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=330:sample_rate=44100:duration=12",
                       "-c:a",
                       "aac",
                       "-b:a",
                       "64k",
                       "-f",
                       "hls",
                       "-hls_time",
                       "2",
                       "-hls_playlist_type",
                       "vod",
                       "-hls_segment_filename",
                       (hls.path() / "part%d.ts").string(),
                       (hls.path() / "song.m3u8").string()},
                      {}, ChildProcess::Lines::outputAndErrors);
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_EQ(making.waitForExit(20s), 0);
  LoopbackHttpServer server;
  for (const auto& file : fs::directory_iterator(hls.path())) {
    const bool list = file.path().extension() == ".m3u8";
    server.serveFile("/film/" + file.path().filename().string(), readFile(file.path()),
                     list ? "application/vnd.apple.mpegurl" : "video/mp2t");
  }

  const auto songs = resolved(server.url("/film/song.m3u8"));
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_FALSE(songs[0]->live());
  EXPECT_EQ(songs[0]->durationMs(), 12000);

  runOnLoop(engine->playTracks(songs));
  ASSERT_TRUE(iterateUntil([&] { return engine->position.value() > 500ms; }, 10s));
  EXPECT_GE(engine->duration.value(), 11s);
  EXPECT_LE(engine->duration.value(), 13s);
  runOnLoop(engine->seek(8s));
  ASSERT_TRUE(iterateUntil([&] { return engine->position.value() >= 8s; }, 5s))
      << "at " << std::chrono::duration<double>(engine->position.value()).count() << " s";
  EXPECT_LT(engine->position.value(), 11s);
  EXPECT_FALSE(downloadedAhead());
  EXPECT_TRUE(fs::is_empty(*cache->directory()));
}

}  // namespace
}  // namespace hv::test

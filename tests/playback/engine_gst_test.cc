// The engine on real GStreamer players and a real HTTP client, in real time: a crossfade
// between local songs, unplayable files, and a web song held through a dead zone.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "app/platform/ssh/libssh_client.h"
#include "app/playback/audio_handler.h"
#include "app/sources/sftp_source.h"
#include "app/sources/web_source.h"
#include "plugins/media/gst/gst_audio_player.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/wedged_source.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_stores.h"
#include "tests/support/sshd_server.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaProcessingState;

/// Makes the real players and keeps a pointer to each, so a test can look at them.
class RecordingPlayerFactory final : public platform::AudioPlayerFactory {
 public:
  std::unique_ptr<platform::AudioPlayer> create(const platform::PlayerSettings& settings) override {
    const std::string sink =
        wavFolder.empty() ? "fakesink sync=true"
                          : wavSink(wavFolder + "/player" + std::to_string(made.size()) + ".wav");
    auto player = std::make_unique<media::GstAudioPlayer>(settings, sink);
    made.push_back(player.get());
    return player;
  }
  std::vector<media::GstAudioPlayer*> made;
  /// When set, each player writes what it plays to a WAV file of its own there.
  std::string wavFolder;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class RealEngineTest : public ::testing::Test {
 protected:
  RealEngineTest() {
    generatedAudio();  // also starts GStreamer
    makeEngine();
  }

  void makeEngine() {
    engine.reset();
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [this](const std::string& line) { log.push_back(line); },
    });
    // As the program has it: the web source tells a server that refuses from one away.
    engine->setWeb(std::shared_ptr<WebLink>(&web, [](WebLink*) {}));
  }

  ~RealEngineTest() override {
    if (HasFailure()) std::cout << "The play log:\n" << joined(log);
    engine.reset();
    // Lets queued callbacks of the players' threads run, so nothing outlives the test.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  std::string playing() const {
    return engine->nowPlaying.value() ? engine->nowPlaying.value()->title() : "";
  }
  const platform::MediaPlaybackState& state() const {
    return engine->mediaSession.playbackState.value();
  }
  bool loggedStart(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return iterateUntil(done, limit);
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  RecordingPlayerFactory players;
  platform::GLibUuidGenerator uuids;
  platform::SoupHttpClient http;
  platform::GioTcpConnector tcp;
  WebSource web{{.http = http}};
  NoTags tags;
  Library library{tags, "/dev/null/library.json"};
  std::vector<std::string> log;
  std::unique_ptr<HarmoviaAudioHandler> engine;
};

TEST_F(RealEngineTest, ThreeLocalSongsPlayInOrderWithATwoSecondCrossfade) {
  engine->crossfadeSeconds.set(2);
  const std::vector<TrackRef> list = {songAt(sineFlac(5, 440), "A", 5000),
                                      songAt(sineFlac(5, 550), "B", 5000),
                                      songAt(sineFlac(5, 660), "C", 5000)};
  // Every song heard, and what the song before it had left when it took over.
  std::vector<std::string> heard;
  std::vector<double> remainingAtSwitch;
  auto subscription = engine->nowPlaying.addListener([&] {
    heard.push_back(playing());
    for (auto* player : players.made)
      if (player->playing() && player->duration())
        remainingAtSwitch.push_back(seconds(*player->duration() - player->position()));
  });
  runOnLoop(engine->playTracks(list));

  for (const std::string next : {"B", "C"}) {
    ASSERT_TRUE(waitFor([&] { return playing() == next; }, 6s)) << next << " never started";
    // Once the fade is over, one player plays at full volume and the other is stopped,
    // back at full volume for the song it gets next.
    ASSERT_TRUE(waitFor(
        [&] {
          return std::count_if(players.made.begin(), players.made.end(),
                               [](auto* player) { return player->playing(); }) == 1 &&
                 std::all_of(players.made.begin(), players.made.end(),
                             [](auto* player) { return player->volume() == 1.0; });
        },
        3s));
    for (auto* player : players.made) {
      EXPECT_EQ(player->volume(), 1.0);
      if (!player->playing()) {
        EXPECT_EQ(player->processingState(), platform::ProcessingState::idle);
      }
    }
  }

  EXPECT_EQ(heard, (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(remainingAtSwitch.size(), 2u);
  for (double remaining : remainingAtSwitch) {
    // The engine looks four times a second, so the next song starts with 1.75 to 2 s left;
    // a loaded machine may be a tick late.
    EXPECT_GT(remaining, 1.25);
    EXPECT_LE(remaining, 2.1);
  }
}

TEST_F(RealEngineTest, TwoTracksOfAnAlbumInOrderPlayAsOneAndShuffledGoThroughTheOtherPlayer) {
  const std::vector<std::size_t> lengths = {44100 / 2 + 321, 44100 / 3 + 77};
  const auto files = cutSineFlacs(lengths, 330);
  std::vector<TrackRef> album;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Track::Fields fields;
    fields.path = files[i];
    fields.title = "Part " + std::to_string(i + 1);
    fields.album = "Suns";
    fields.trackNumber = static_cast<int>(i + 1);
    album.push_back(std::make_shared<const Track>(std::move(fields)));
  }
  for (const bool shuffle : {false, true}) {
    SCOPED_TRACE(shuffle ? "shuffled" : "in order");
    gchar* made = g_dir_make_tmp("hv-engine-gapless-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    const std::string folder = made;
    g_free(made);
    players.wavFolder = folder;
    players.made.clear();
    makeEngine();
    engine->crossfadeSeconds.set(6);
    // The list starts over after Part 2: that load ends paused, so nothing more is written.
    int songsHeard = 0;
    TaskScope pausing;
    auto subscription = engine->nowPlaying.addListener([&] {
      if (++songsHeard == 3) pausing.spawn(engine->pause(), "pausing at the start over");
    });
    runOnLoop(engine->playTracks(album, shuffle, 0));
    ASSERT_TRUE(waitFor([&] { return playing() == "Part 2"; }, 5s));
    ASSERT_TRUE(waitFor(
        [&] { return state().processingState == MediaProcessingState::ready && !state().playing; },
        5s));
    const auto heard = players.made;
    subscription.reset();
    engine.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // Only what a player wrote: one that never played left no file or a bare header.
    std::vector<std::vector<std::int16_t>> written;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      const std::string path = folder + "/player" + std::to_string(i) + ".wav";
      if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && readFile(path).size() > 44) {
        auto samples = readWavSamples(path);
        if (!samples.empty()) written.push_back(std::move(samples));
      }
      g_remove(path.c_str());
    }
    g_rmdir(folder.c_str());
    // In order, one player wrote both songs as one; shuffled, the second song went through
    // the other player (a new input in the first one then began its file anew).
    if (!shuffle) {
      ASSERT_EQ(written.size(), 1u);
      EXPECT_NEAR(double(written[0].size()), double(lengths[0] + lengths[1]), 44.1);
      int largest = 0;
      for (std::size_t i = 1; i < written[0].size(); ++i)
        largest = std::max(largest, std::abs(int(written[0][i]) - int(written[0][i - 1])));
      EXPECT_LE(largest, int(std::ceil(2 * kCutSineAmplitude * std::sin(M_PI * 330 / 44100))) + 2);
    } else {
      ASSERT_EQ(written.size(), 1u);
      EXPECT_NEAR(double(written[0].size()), double(lengths[1]), 44.1);
    }
  }
}

TEST_F(RealEngineTest, LocalFilesThatAreNotAudioAreSkippedThenReported) {
  const auto folder =
      std::filesystem::path(g_get_tmp_dir()) / ("harmovia-not-audio-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<TrackRef> broken;
  for (int i = 0; i < 3; ++i) {
    const auto path = folder / ("notes-" + std::to_string(i) + ".mp3");
    std::ofstream(path) << "These are shopping notes, not a song. " << i;
    broken.push_back(songAt(path.string(), "Notes " + std::to_string(i), 180'000));
  }

  // One bad file before a good one: skipped, the good one plays.
  runOnLoop(engine->playTracks({broken[0], songAt(sineFlac(5, 440), "Good", 5000)}));
  ASSERT_TRUE(waitFor([&] { return playing() == "Good" && state().playing; }, 5s));
  EXPECT_TRUE(loggedStart("Couldn\u2019t load Notes 0"));

  // Nothing but bad files: each is tried once, then the engine gives up with a sentence.
  runOnLoop(engine->playTracks(broken));
  ASSERT_TRUE(waitFor([&] { return state().processingState == MediaProcessingState::error; }, 10s));
  EXPECT_EQ(state().errorMessage, HarmoviaAudioHandler::kLocalUnplayable);
  EXPECT_FALSE(state().playing);
  for (const auto& bad : broken) EXPECT_TRUE(loggedStart("Couldn\u2019t load " + bad->title()));
  std::filesystem::remove_all(folder);
}

// A web song cut at about 10 s while the server refuses connections for 20 s: a song that
// played is held at the last good position, refused or not, and continues from there when
// the server is back.
TEST_F(RealEngineTest, AWebSongHoldsThroughADeadZoneAndContinuesWhereItStopped) {
  LoopbackHttpServer server;
  const Bytes mp3 = readFile(generatedAudio().longMp3);
  const std::size_t tenSeconds = id3Size(mp3) + 10 * GeneratedAudio::kLongBytesPerSecond;
  DeadZoneSong deadZone(server, "/song.mp3", mp3, tenSeconds, 20s);
  // Its tags already read: the server's first answers are the player's.
  const auto song = std::make_shared<const Track>(
      songAt(server.url("/song.mp3"), "Radio Song", 40'000)->copyWith({}));
  runOnLoop(engine->playTracks({song}));
  ASSERT_TRUE(waitFor([&] { return engine->holdMessage.value().has_value(); }, 30s))
      << "the engine never held the song; at " << seconds(engine->position.value()) << " s, state "
      << int(state().processingState) << ", playing " << state().playing << ", requests "
      << server.requests().size() << "; its log:\n"
      << joined(log);
  EXPECT_EQ(*engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  EXPECT_TRUE(loggedStart("HOLD: Radio Song at "));
  const double heldAt = seconds(engine->position.value());
  EXPECT_GT(heldAt, 6.0);
  EXPECT_LT(heldAt, 11.0);

  ASSERT_TRUE(waitFor([&] { return loggedStart("Still no connection"); }, 10s));
  ASSERT_TRUE(deadZone.backAt().has_value());
  ASSERT_TRUE(waitFor([&] { return scheduler.now() >= *deadZone.backAt(); }, 20s));
  ASSERT_TRUE(waitFor([&] { return loggedStart("Back: continuing Radio Song"); }, 8s));
  ASSERT_TRUE(
      waitFor([&] { return state().playing && !engine->holdMessage.value().has_value(); }, 2s));
  EXPECT_LE(scheduler.now() - *deadZone.backAt(), 6s)
      << "continued too long after the server was back";
  EXPECT_TRUE(loggedStart("Connection works: reconnecting and continuing Radio Song at "));
  EXPECT_EQ(playing(), "Radio Song");

  // It plays on from where it stopped, not from the start.
  ASSERT_TRUE(waitFor([&] { return seconds(engine->position.value()) > heldAt - 1.0; }, 2s))
      << "continued from " << seconds(engine->position.value()) << " s";
  const double resumedAt = seconds(engine->position.value());
  EXPECT_LT(resumedAt, heldAt + 2.0);
  ASSERT_TRUE(waitFor([&] { return seconds(engine->position.value()) > resumedAt + 1.0; }, 4s));
  const auto ranged = std::count_if(
      server.requests().begin(), server.requests().end(), [](const ReceivedRequest& request) {
        return request.method == "GET" && request.header("Range").has_value() &&
               *request.header("Range") != "bytes=0-";
      });
  EXPECT_GE(ranged, 1) << "the song was fetched from the start again";
}

// A web song whose server is there and refuses it, on a real player and the real web source:
// the sentence of the web source is the error shown, rather than a hold that never ends.
TEST_F(RealEngineTest, AWebSongThatIsRefusedOrMissingIsAnErrorNotAHold) {
  LoopbackHttpServer server;
  LoopbackHttpServer away;
  away.stopListening();
  struct Case {
    std::string url;
    std::string sentence;
  };
  const Case cases[] = {
      {away.url("/song.mp3"), "Couldn\u2019t connect to 127.0.0.1 (Connection refused)."},
      {server.url("/missing.mp3"), "The address answered with error 404."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.url);
    runOnLoop(engine->playTracks({songAt(each.url, "Nowhere", 40'000)}), 20s);
    EXPECT_EQ(state().processingState, MediaProcessingState::error) << joined(log);
    EXPECT_EQ(state().errorMessage, each.sentence);
    EXPECT_FALSE(engine->holdMessage.value().has_value());
  }
}

// The source wedges after three seconds of the song and ignores being stopped for 5 s: the hold
// comes when the music runs out, and stopping the players keeps the loop waiting not at all.
TEST_F(RealEngineTest, AWedgedWebSourceIsHeldOnTimeWhileTheLoopTurns) {
  struct Release {
    ~Release() { releaseWedgedSources(); }
  } release;
  const Bytes mp3 = readFile(generatedAudio().longMp3);
  const std::string url =
      wedgedUrl(generatedAudio().longMp3, id3Size(mp3) + 3 * GeneratedAudio::kLongBytesPerSecond);
  LoopStallMeter stalls;
  const auto started = scheduler.now();
  runOnLoop(engine->playTracks({songAt(url, "Stuck Song", 40'000)}));
  ASSERT_TRUE(waitFor([&] { return engine->holdMessage.value().has_value(); }, 30s))
      << "never held; its log:\n"
      << joined(log);
  // At most three seconds of music, then eight of running dry.
  EXPECT_LT(scheduler.now() - started, 16s);
  EXPECT_TRUE(loggedStart("HOLD: Stuck Song at "));
  ASSERT_TRUE(waitFor([] { return wedgedReadsAskedToStop() == 1; }, 2s));
  // The whole time the wedged pipeline is taken down.
  waitFor([] { return false; }, 6s);
  EXPECT_LT(stalls.longest(), 1s);
  EXPECT_TRUE(engine->holdMessage.value().has_value());
}

// The song streams over SFTP range by range into the player, and a seek asks for the
// bytes from there on.
TEST_F(RealEngineTest, ASongOnAnSshServerPlaysAndSeeksThroughItsStream) {
  if (auto reason = SshdServer::unavailableReason()) GTEST_SKIP() << *reason;
  SshdServer server;
  std::filesystem::copy_file(sineFlac(20, 440), server.files() / "Song.flac");
  MemoryStore preferences;
  auto ssh = std::make_shared<SftpSource>(SftpSource::Collaborators{
      .preferences = preferences, .ssh = std::make_shared<platform::ssh::LibsshClient>()});
  const std::string folder =
      "sftp://" + server.user() + "@127.0.0.1:" + std::to_string(server.port()) + "/~/";
  const auto found = runOnLoop(ssh->resolve(folder, hv::SftpLogin{.user = server.user(),
                                                                  .host = "127.0.0.1",
                                                                  .port = server.port(),
                                                                  .password = server.password()}),
                               30s);
  ASSERT_EQ(found.size(), 1u);
  engine->setSftp(ssh);
  runOnLoop(engine->playTracks({std::make_shared<const Track>(found[0])}));
  ASSERT_TRUE(waitFor([&] { return state().playing && engine->position.value() > 1s; }, 15s));
  runOnLoop(engine->seek(12s));
  ASSERT_TRUE(waitFor([&] { return engine->position.value() > 13s; }, 10s))
      << "at " << seconds(engine->position.value()) << " s";
  EXPECT_LT(engine->position.value(), 17s);
  runOnLoop(engine->stop());
  ssh->resetConnections();
}

}  // namespace
}  // namespace hv::test

#include <gtest/gtest.h>

#include "tests/media/player_fixture.h"
#include "tests/support/loopback_http_server.h"

namespace hv::test {
namespace {

using platform::StreamingAudioSource;
using platform::WebAddress;

class NetworkPlayerTest : public PlayerTest {
 protected:
  void TearDown() override {
    PlayerTest::TearDown();
    server.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  std::optional<Duration> loadStream(AudioPlayer& player, std::shared_ptr<MemorySource> source) {
    return load(player, std::static_pointer_cast<StreamingAudioSource>(std::move(source)));
  }

  bool waitForState(AudioPlayer& player, ProcessingState state,
                    std::chrono::milliseconds limit = 10s) {
    return iterateUntil([&] { return player.processingState() == state; }, limit);
  }

  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
};

TEST_F(NetworkPlayerTest, AWebAddressPlaysAndSeeksByRange) {
  const Bytes song = readFile(generatedAudio().longMp3);
  // Each answer sends 5 s of music and then holds the rest for a while, so the seek lies
  // beyond what the player has and must be asked for.
  const std::size_t fiveSeconds = 5 * GeneratedAudio::kLongBytesPerSecond;
  server->answer("/song.mp3", ScriptedAnswer{.headers = {{"Content-Type", "audio/mpeg"}},
                                             .body = song,
                                             .ranges = true,
                                             .stallAfter = fiveSeconds,
                                             .stallFor = 1500ms});
  auto& player = makePlayer();
  Recorder recorder(player);
  load(player, WebAddress{server->url("/song.mp3")});
  player.play();
  ASSERT_TRUE(iterateUntil([&] { return seconds(player.position()) > 0.2; }));
  EXPECT_EQ(server->requests().front().header("User-Agent"), "Harmovia/1.0");
  // An MP3 without a Xing frame tells its length once its bitrate is measured.
  ASSERT_TRUE(iterateUntil([&] { return !recorder.durations.empty(); }, 4s));
  EXPECT_NEAR(seconds(*player.duration()), 40.0, 0.5);
  // What the network buffer holds ahead counts, not only what the sink has.
  EXPECT_GT(seconds(player.bufferedPosition()), seconds(player.position()) + 1.0);
  EXPECT_LE(player.bufferedPosition(), *player.duration());

  runOnLoop(player.seek(30s));
  ASSERT_GE(server->requests().size(), 2u);
  const auto range = server->requests().back().header("Range");
  ASSERT_TRUE(range);
  const std::size_t from = std::stoul(range->substr(range->find('=') + 1));
  EXPECT_NEAR(double(from), double(id3Size(song) + 30 * GeneratedAudio::kLongBytesPerSecond),
              double(GeneratedAudio::kLongBytesPerSecond))
      << *range;
  EXPECT_NEAR(seconds(player.position()), 30.0, 1.0);
  ASSERT_TRUE(iterateUntil([&] { return seconds(player.position()) > 30.3; }));
  // Ready, or refilling its buffer while the server holds back the rest.
  EXPECT_NE(player.processingState(), ProcessingState::idle);
  EXPECT_TRUE(recorder.errors.empty());
  // The file's own ID3 title is no radio announcement.
  EXPECT_TRUE(recorder.titles.empty());
}

TEST_F(NetworkPlayerTest, ABodyThatBreaksOffEndsInASourceError) {
  // Whether the break comes while prerolling or while playing depends on how fast the
  // bytes arrive: the contract is one error on the error channel either way.
  const Bytes song = readFile(generatedAudio().longMp3);
  server->answer("/cut.mp3", ScriptedAnswer{.headers = {{"Content-Type", "audio/mpeg"}},
                                            .body = song,
                                            .cutAfter = song.size() / 4});
  auto& player = makePlayer();
  Recorder recorder(player);
  try {
    load(player, WebAddress{server->url("/cut.mp3")});
    player.play();
  } catch (const PlayerException& error) {
    EXPECT_EQ(error.error().code, PlayerError::kSourceFailed);
  }
  ASSERT_TRUE(iterateUntil([&] { return !recorder.errors.empty(); }, 15s));
  EXPECT_EQ(recorder.errors[0].code, PlayerError::kSourceFailed);
  EXPECT_EQ(player.processingState(), ProcessingState::idle);
  EXPECT_FALSE(player.playing());
  run(200ms);
  EXPECT_EQ(recorder.errors.size(), 1u);
}

TEST_F(NetworkPlayerTest, ABodyThatBreaksOffIsResumedByRangeWhereTheServerAllowsIt) {
  const Bytes song = readFile(generatedAudio().mp3);
  server->answer("/cut.mp3", ScriptedAnswer{.headers = {{"Content-Type", "audio/mpeg"}},
                                            .body = song,
                                            .ranges = true,
                                            .cutAfter = song.size() / 2 + 7});
  auto& player = makePlayer();
  Recorder recorder(player);
  load(player, WebAddress{server->url("/cut.mp3")});
  player.play();
  ASSERT_TRUE(iterateUntil([&] { return player.processingState() == ProcessingState::completed; }));
  EXPECT_TRUE(recorder.errors.empty());
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[1].header("Range"),
            "bytes=" + std::to_string(song.size() / 2 + 7) + "-");
}

TEST_F(NetworkPlayerTest, AnIcyStreamAnnouncesItsTitles) {
  const Bytes audio = readFile(generatedAudio().mp3);
  const std::size_t metaint = 4096;
  server->answer("/radio", [&](const ReceivedRequest& request) {
    ScriptedAnswer answer{.headers = {{"Content-Type", "audio/mpeg"}, {"icy-name", "Test Radio"}}};
    if (request.header("Icy-MetaData") == "1") {
      answer.headers.emplace_back("icy-metaint", std::to_string(metaint));
      answer.body = icyBody(audio, metaint, {"", "  Artist - First Song", "", "Artist - Second"});
    } else {
      answer.body = audio;
    }
    return answer;
  });
  auto& player = makePlayer();
  Recorder recorder(player);
  load(player, WebAddress{server->url("/radio")});
  player.play();
  ASSERT_TRUE(waitForState(player, ProcessingState::completed));
  // Each announcement once, as it was sent (the engine trims it).
  EXPECT_EQ(recorder.titles,
            (std::vector<std::string>{"  Artist - First Song", "Artist - Second"}));
  EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(NetworkPlayerTest, StreamingSourcesPlayToTheEnd) {
  const std::vector<std::string> files = {generatedAudio().flac, generatedAudio().mp3};
  std::vector<std::shared_ptr<MemorySource>> sources;
  for (const auto& file : files) {
    sources.push_back(std::make_shared<MemorySource>(readFile(file)));
    loadStream(makePlayer(), sources.back());
  }
  for (auto& player : players) player->play();
  ASSERT_TRUE(iterateUntil(
      [&] {
        return std::all_of(players.begin(), players.end(), [](auto& p) {
          return p->processingState() == ProcessingState::completed;
        });
      },
      8s));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    ASSERT_TRUE(players[i]->duration());
    EXPECT_NEAR(seconds(*players[i]->duration()), 3.0, 0.1);
    EXPECT_NEAR(seconds(players[i]->position()), 3.0, 0.25);
    // One read of the whole file, no re-reads.
    EXPECT_EQ(sources[i]->requests(), (std::vector<MemorySource::Range>{{0, std::nullopt}}));
  }
}

TEST_F(NetworkPlayerTest, ASeekInAStreamingSourceAsksForTheRightByte) {
  const Bytes song = readFile(generatedAudio().longMp3);
  auto source = std::make_shared<MemorySource>(song);
  auto& player = makePlayer();
  loadStream(player, source);
  player.play();
  run(300ms);
  runOnLoop(player.seek(30s));
  ASSERT_GE(source->requests().size(), 2u);
  const auto [start, end] = source->requests().back();
  ASSERT_TRUE(start);
  EXPECT_NEAR(double(*start), double(id3Size(song) + 30 * GeneratedAudio::kLongBytesPerSecond),
              double(GeneratedAudio::kLongBytesPerSecond));
  EXPECT_FALSE(end);
  EXPECT_GE(source->cancelledStreams(), 1);
  EXPECT_NEAR(seconds(player.position()), 30.0, 1.0);
  ASSERT_TRUE(iterateUntil([&] { return seconds(player.position()) > 30.3; }));
}

TEST_F(NetworkPlayerTest, AFailingStreamingSourceReachesTheErrorChannel) {
  const Bytes song = readFile(generatedAudio().flac);
  {
    SCOPED_TRACE("refused at once");
    auto& player = makePlayer();
    Recorder recorder(player);
    auto source = std::make_shared<MemorySource>(
        song, MemorySource::Behaviour{.refuse = "No saved login for pi@host."});
    try {
      loadStream(player, source);
      ADD_FAILURE() << "the load succeeded";
    } catch (const PlayerException& error) {
      EXPECT_EQ(error.error().code, PlayerError::kSourceFailed);
      EXPECT_STREQ(error.what(), "No saved login for pi@host.");
    }
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(player.processingState(), ProcessingState::idle);
  }
  {
    SCOPED_TRACE("broken while playing");
    auto& player = makePlayer();
    Recorder recorder(player);
    // The source goes quiet halfway, then gives up as the SSH source's watchdog does.
    MemorySource::Behaviour breaks{.chunkSize = 4096};
    breaks.stallAt = song.size() / 2;
    breaks.breakAt = {song.size() / 2, "The SSH server stopped sending."};
    auto source = std::make_shared<MemorySource>(song, breaks);
    loadStream(player, source);
    player.play();
    ASSERT_TRUE(iterateUntil([&] { return seconds(player.position()) > 0.3; }));
    EXPECT_TRUE(recorder.errors.empty());
    source->resume();
    ASSERT_TRUE(iterateUntil([&] { return !recorder.errors.empty(); }));
    EXPECT_EQ(recorder.errors[0].code, PlayerError::kSourceFailed);
    EXPECT_EQ(recorder.errors[0].message, "The SSH server stopped sending.");
    EXPECT_EQ(player.processingState(), ProcessingState::idle);
    EXPECT_GT(seconds(player.position()), 0.3);
    run(200ms);
    EXPECT_EQ(recorder.errors.size(), 1u);
  }
}

TEST_F(NetworkPlayerTest, AStalledStreamingSourceBuffersThenPlaysOn) {
  const Bytes song = readFile(generatedAudio().flac);
  MemorySource::Behaviour stalls{.chunkSize = 4096};
  stalls.stallAt = song.size() / 3;
  auto source = std::make_shared<MemorySource>(song, stalls);
  auto& player = makePlayer();
  Recorder recorder(player);
  loadStream(player, source);
  player.play();
  ASSERT_TRUE(waitForState(player, ProcessingState::buffering, 4s));
  const double held = seconds(player.position());
  EXPECT_GT(held, 0.5);
  EXPECT_LT(held, 1.2);
  EXPECT_TRUE(player.playing());
  source->resume();
  ASSERT_TRUE(waitForState(player, ProcessingState::ready, 4s));
  ASSERT_TRUE(waitForState(player, ProcessingState::completed, 5s));
  EXPECT_TRUE(recorder.errors.empty());
}

}  // namespace
}  // namespace hv::test

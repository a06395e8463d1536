// Holding network songs through lost connections, the watchdog and recovery.
#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

class HoldingTest : public EngineTest {
 protected:
  // A web song that breaks at 1:10 with the network gone.
  void breakAt70Seconds() {
    run(engine->playTracks(list));
    wait(70s);
    heard().fail("stream broke");
    scheduler.runUntilIdle();
  }
  std::vector<TrackRef> list = songs(2, "https://music.example/");
};

TEST_F(HoldingTest, ABrokenStreamIsHeldAndContinuesWhereItStoppedOnceTheServerAnswers) {
  breakAt70Seconds();
  EXPECT_TRUE(
      logged("HOLD: Song 0 at 70 s (playback error: stream broke). Continuing when the "
             "connection is back."));
  EXPECT_EQ(engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::buffering);
  EXPECT_EQ(state().position, 70s);
  EXPECT_TRUE(state().playing);

  wait(10s);
  EXPECT_TRUE(logged("Still no connection (holding for 2 s)"));
  EXPECT_EQ(playing(), list[0]->path());
  const auto made = players.made.size();
  http.up = true;
  wait(5s);
  EXPECT_TRUE(logged("Connection works: reconnecting and continuing Song 0 at 70 s (attempt 1)"));
  EXPECT_GT(players.made.size(), made) << "fresh players";
  EXPECT_EQ(heard().loaded.back(), list[0]->path());
  EXPECT_GE(heard().position(), 70s);
  EXPECT_TRUE(heard().playing());
  EXPECT_FALSE(engine->holdMessage.value());
  EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](const std::string& line) {
              return line.starts_with("Back: continuing Song 0 from 70 s (held ");
            }));
}

TEST_F(HoldingTest, WithoutAConnectionTheHoldChecksEveryFourSecondsAndLogsOnceAMinute) {
  breakAt70Seconds();
  const auto before = http.asked.size();
  wait(3min);
  const auto checks = http.asked.size() - before;
  EXPECT_GE(checks, 30u);
  EXPECT_LE(checks, 46u);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("Still no"); }),
            3);
}

TEST_F(HoldingTest, PauseKeepsTheSongHeldPlayChecksAtOnceAndNextEndsTheHold) {
  breakAt70Seconds();
  run(engine->pause());
  EXPECT_TRUE(engine->holdMessage.value());
  EXPECT_FALSE(state().playing);
  http.up = true;
  run(engine->play());
  EXPECT_TRUE(logged("Connection works: reconnecting and continuing Song 0 at 70 s (attempt 1)"));
  EXPECT_FALSE(engine->holdMessage.value());

  heard().fail("again");
  scheduler.runUntilIdle();
  EXPECT_TRUE(engine->holdMessage.value());
  run(engine->skipToNext());
  EXPECT_FALSE(engine->holdMessage.value());
  EXPECT_EQ(playing(), list[1]->path());
}

TEST_F(EngineTest, ALocalSongStuckBufferingIsRecoveredAtMostOnceIn30Seconds) {
  run(engine->playTracks(songs(2)));
  wait(10s);
  heard().setState(platform::ProcessingState::buffering);
  wait(26s);
  EXPECT_TRUE(
      logged("Recovering: stuck buffering for 25 s. Rebuilding the players and "
             "connections."));
  EXPECT_TRUE(logged("Recovered."));
  EXPECT_EQ(playing(), "/music/0.mp3");
  EXPECT_TRUE(heard().playing());
  EXPECT_GE(heard().position(), 10s);
  heard().freeze();
  wait(25s);
  EXPECT_EQ(count("Recovered."), 1) << "no second recovery within 30 s";
}

TEST_F(EngineTest, ALocalSongThatStopsMovingIsRecoveredButALiveStreamIsNot) {
  run(engine->playTracks(songs(2)));
  wait(5s);
  heard().freeze();
  wait(22s);
  EXPECT_EQ(count("Recovered."), 1);

  Track::Fields station;
  station.path = "https://radio.example/stream";
  station.title = "Radio";
  station.live = true;
  run(engine->playTracks({std::make_shared<const Track>(station)}));
  heard().freeze();
  wait(60s);
  EXPECT_EQ(count("Recovered."), 1);
  EXPECT_FALSE(engine->holdMessage.value());
}

TEST_F(EngineTest, ANetworkChangeWhileHoldingChecksWithinASecond) {
  const auto list = songs(1, "https://music.example/");
  run(engine->playTracks(list));
  wait(20s);
  heard().fail("gone");
  scheduler.runUntilIdle();
  wait(3s);
  http.up = true;
  engine->networkChanged("wifi \u2192 mobile");
  EXPECT_TRUE(logged("Network changed: wifi \u2192 mobile"));
  wait(2s);
  EXPECT_TRUE(logged("Connection works: reconnecting and continuing Song 0 at 20 s (attempt 1)"));
}

}  // namespace
}  // namespace hv::test

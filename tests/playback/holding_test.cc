// Holding network songs through lost connections, the watchdog and recovery.
#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

// Two web songs on a server that is down until a test sets `http.up`. The fake players load by
// script and not by `http`, so only the engine's own checks of the connection see the server as
// down.
class HoldingTest : public EngineTest {
 protected:
  /// The download-ahead cache, with a complete copy of the song once `copy` is set.
  class OneCopy final : public DownloadAhead {
   public:
    std::optional<std::string> copy;
    // Answers the same for each track, so setting `copy` makes the second song look downloaded
    // too.
    std::optional<std::string> cachedFile(const Track&) override { return copy; }
    void retryFailed() override {}
    void want(std::vector<TrackRef>, TrackRef) override {}
    Task<void> clear() override { co_return; }
  };

  // A web song that breaks at 1:10 with the network gone.
  void breakAt70Seconds() {
    // 70 s lies well inside the song, since an input without a script lasts four minutes. `fail`
    // leaves the player idle, and the scheduler then runs the engine's answer to it.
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
  // The player itself has stopped; the engine still reports playing, because the listener has not
  // paused.
  EXPECT_TRUE(state().playing);

  wait(10s);
  EXPECT_TRUE(logged("Still no connection (holding for 0 s)")) << "checked at once";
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

TEST_F(HoldingTest, ARestoredSongThatWillNotLoadWaitsPausedAndPlayHoldsIt) {
  // With `failures` left at 0 the error holds for each load, until the script is erased below.
  players.scripts[list[0]->path()].error = "Could not resolve host";
  run(engine->restoreSession({.tracks = list, .order = {0, 1}, .index = 0, .position = 70s}));
  // A minute in which a hold would have made its checks: none may be sent for a song the listener
  // has not started.
  wait(1min);
  for (const FakeAudioPlayer* player : players.made) EXPECT_FALSE(player->playing());
  EXPECT_FALSE(engine->holdMessage.value());
  EXPECT_TRUE(http.asked.empty()) << "no probing from launch";
  EXPECT_EQ(playing(), list[0]->path());
  EXPECT_FALSE(state().playing);
  EXPECT_TRUE(logged("Song 0 waits, paused, for play"));

  // From here the song loads, but the server is still down, so play has to begin a hold first. It
  // is spawned rather than run, letting the test look at the hold before the server answers.
  players.scripts.erase(list[0]->path());
  spawn(engine->play());
  scheduler.runUntilIdle();
  EXPECT_EQ(engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  http.up = true;
  wait(10s);
  EXPECT_EQ(heard().loaded.back(), list[0]->path());
  EXPECT_TRUE(heard().playing());
  EXPECT_GE(heard().position(), 70s);
}

TEST_F(HoldingTest, WithoutAConnectionTheHoldChecksTwiceASecondThenEveryFourAndLogsOnceAMinute) {
  breakAt70Seconds();
  const auto before = http.asked.size();
  wait(1min);
  const auto quick = http.asked.size() - before;
  // Two checks a second for a minute make 120, one in four seconds for two minutes makes 30; the
  // bounds leave room for checks that fall on the edges.
  EXPECT_GE(quick, 110u);
  EXPECT_LE(quick, 121u);
  wait(2min);
  const auto slow = http.asked.size() - before - quick;
  EXPECT_GE(slow, 28u);
  EXPECT_LE(slow, 31u);
  // The first line comes at the start of the hold and then one a minute, so three minutes give
  // three.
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
  // No wait follows: the reconnection must come from play itself and not from the next regular
  // check.
  run(engine->play());
  EXPECT_TRUE(logged("Connection works: reconnecting and continuing Song 0 at 70 s (attempt 1)"));
  EXPECT_FALSE(engine->holdMessage.value());

  http.up = false;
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
  // A frozen song is otherwise recovered within 22 s, as the next test shows, so 25 s would be
  // enough for a second recovery if the 30 s since the first did not hold it back.
  wait(25s);
  EXPECT_EQ(count("Recovered."), 1) << "no second recovery within 30 s";
}

TEST_F(EngineTest, ALocalSongThatStopsMovingIsRecoveredButALiveStreamIsNot) {
  run(engine->playTracks(songs(2)));
  wait(5s);
  // Frozen, the player still says it is ready and playing while its position stands, so only the
  // position can give the stall away.
  heard().freeze();
  wait(22s);
  EXPECT_EQ(count("Recovered."), 1);

  Track::Fields station;
  station.path = "https://radio.example/stream";
  station.title = "Radio";
  station.live = true;
  run(engine->playTracks({std::make_shared<const Track>(station)}));
  heard().freeze();
  // Nearly three times as long as the local song needed: the count from before must not grow.
  wait(60s);
  EXPECT_EQ(count("Recovered."), 1);
  EXPECT_FALSE(engine->holdMessage.value());
}

TEST_F(EngineTest, ANetworkChangeWhileHoldingChecksAtOnce) {
  const auto list = songs(1, "https://music.example/");
  run(engine->playTracks(list));
  wait(20s);
  heard().fail("gone");
  scheduler.runUntilIdle();
  wait(3s);
  http.up = true;
  // No wait follows the change, so the reconnection has to come from it and not from the next
  // regular check.
  engine->networkChanged("wifi \u2192 mobile");
  EXPECT_TRUE(logged("Network changed: wifi \u2192 mobile"));
  scheduler.runUntilIdle();
  EXPECT_TRUE(logged("Connection works: reconnecting and continuing Song 0 at 20 s (attempt 1)"));
  EXPECT_FALSE(engine->holdMessage.value());
}

// However the checks fall against the moment the server answers again, the song goes on
// within half a second of it in the first minute of a hold, within four seconds later on.
TEST_F(HoldingTest, AHeldSongGoesOnSoonAfterItsServerAnswersAgain) {
  // The odd milliseconds shift the server's return against checks that come every half second, and
  // the two long holds do the same for the four-second interval.
  const struct {
    Duration heldFor;
    Duration within;
  } cases[] = {{20s, 500ms},         {20s + 170ms, 500ms}, {20s + 330ms, 500ms},
               {20s + 490ms, 500ms}, {2min, 4s},           {2min + 2500ms, 4s}};
  // Each break comes later in the song, so none counts as a retry of the one before.
  auto breakAt = 70s;
  // Breaks fall at 70, 81, 92, 103, 114 and 125 s, which also keeps the log lines apart, as the
  // log is not cleared between rounds.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.heldFor).count());
    http.up = false;
    run(engine->playTracks(list));
    wait(breakAt);
    heard().fail("stream broke");
    wait(c.heldFor);
    ASSERT_TRUE(engine->holdMessage.value());
    http.up = true;
    wait(c.within);
    const auto at =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(breakAt).count());
    EXPECT_TRUE(
        logged("Connection works: reconnecting and continuing Song 0 at " + at + " s (attempt 1)"));
    EXPECT_FALSE(engine->holdMessage.value());
    wait(1s);
    EXPECT_FALSE(engine->holdMessage.value()) << "held again";
    breakAt += 11s;
  }
}

// With the whole song downloaded, a stream that runs dry or breaks goes on from the copy
// at once, where it stopped, instead of at the next check or after 8 s of silence.
TEST_F(HoldingTest, AStreamThatStallsGoesOnFromItsCompleteCopyAtOnce) {
  const struct {
    const char* what;
    std::function<void(FakeAudioPlayer&)> stall;
  } cases[] = {
      {"running dry", [](FakeAudioPlayer& p) { p.setState(platform::ProcessingState::buffering); }},
      {"breaking", [](FakeAudioPlayer& p) { p.fail("stream broke"); }},
  };
  auto downloads = std::make_shared<OneCopy>();
  engine->setPrefetch(downloads);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    // The song must start from the stream; the copy appears only just before the stall.
    downloads->copy.reset();
    run(engine->playTracks(list));
    wait(30s);
    downloads->copy = "/tmp/copy-of-song-0.mp3";
    c.stall(heard());
    scheduler.runUntilIdle();
    EXPECT_TRUE(logged("Continuing Song 0 at 30 s from the downloaded copy"));
    EXPECT_EQ(heard().loaded.back(), "/tmp/copy-of-song-0.mp3");
    EXPECT_TRUE(heard().playing());
    EXPECT_GE(heard().position(), 30s);
    EXPECT_FALSE(engine->holdMessage.value());
  }
  // Without a copy a short dip is only waited out.
  log.clear();
  downloads->copy.reset();
  run(engine->playTracks(list));
  wait(30s);
  heard().setState(platform::ProcessingState::buffering);
  // 5 s is below the 8 s after which running dry starts a hold.
  wait(5s);
  EXPECT_FALSE(engine->holdMessage.value());
  heard().setState(platform::ProcessingState::ready);
  wait(5s);
  EXPECT_FALSE(engine->holdMessage.value());
  EXPECT_EQ(heard().loaded.back(), list[0]->path());
}

// What the watchdog makes of a web song that stops moving, case by case.
TEST_F(HoldingTest, TheWatchdogHoldsAWebSongThatRunsDryOrStandsStill) {
  struct Case {
    const char* what;
    std::function<void(FakeAudioPlayer&)> stall;
    Duration quietFor;  // just under the rule's limit
    const char* reason;
  };
  // Each limit is bracketed: 7.5 s and 1 s more pass the 8 s for buffering, 19.5 s and 1 s more
  // the 20 s for standing still.
  const std::vector<Case> cases = {
      {"buffering", [](FakeAudioPlayer& p) { p.setState(platform::ProcessingState::buffering); },
       7500ms, "the buffered music ran out"},
      {"standing still", [](FakeAudioPlayer& p) { p.freeze(); }, 19500ms,
       "playback was stuck for 20 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rounds hold at 30 s, so lines from the first must not answer for the second.
    log.clear();
    run(engine->playTracks(list));
    wait(30s);
    c.stall(heard());
    wait(c.quietFor);
    EXPECT_FALSE(engine->holdMessage.value()) << "held too early";
    wait(1s);
    EXPECT_TRUE(engine->holdMessage.value());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.starts_with("HOLD: Song 0 at 30 s (" + std::string(c.reason) + ")");
    }));
    run(engine->stop());
  }
}

TEST_F(EngineTest, ALocalSongThatNeverLoadsIsRecoveredAfter45Seconds) {
  players.scripts["/music/0.mp3"].hang = true;
  // The load never returns, so the start is spawned rather than run, and cancelled at the end. The
  // script keeps hanging, so the load after the rebuilding hangs as well.
  SpawnHandle starting = spawn(engine->playTracks(songs(2)));
  wait(44s);
  EXPECT_EQ(count("Recovering: a song took over 45 s to load. Rebuilding the players and "
                  "connections."),
            0);
  wait(2s);
  EXPECT_EQ(count("Recovering: a song took over 45 s to load. Rebuilding the players and "
                  "connections."),
            1);
  starting.cancel();
}

// A downloaded copy loads without a time limit; a try to continue from it that hangs is
// given up after 40 s and a fresh one starts.
TEST_F(HoldingTest, AHungTryToContinueIsAbandonedAfter40Seconds) {
  auto downloads = std::make_shared<OneCopy>();
  engine->setPrefetch(downloads);
  breakAt70Seconds();
  downloads->copy = "/tmp/copy-of-song-0.mp3";
  players.scripts["/tmp/copy-of-song-0.mp3"].hang = true;
  wait(3s);
  EXPECT_TRUE(logged("Continuing Song 0 at 70 s from the downloaded copy"));
  // 39 s after the copy appeared the try is at most 39 s old, so it must still be alive; 6 s more
  // take it past 40 s.
  wait(36s);
  EXPECT_FALSE(logged("Reconnect attempt hung for 40 s: abandoning it and starting fresh"));
  wait(6s);
  EXPECT_TRUE(logged("Reconnect attempt hung for 40 s: abandoning it and starting fresh"));
  EXPECT_TRUE(engine->holdMessage.value());
  // The server stays down throughout: both the hung try and the fresh one come from the copy
  // alone.
  EXPECT_GE(count("Continuing Song 0 at 70 s from the downloaded copy"), 2);
}

}  // namespace
}  // namespace hv::test

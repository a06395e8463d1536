// The list, the up-next queue, shuffle and what the engine publishes about them.
#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

// Drives one playback engine and checks, after each command, which song is current, the queue and
// index it publishes, and what its players were told to load. Commands that give a task go through
// run, while the plain ones, such as removing from the queue or turning shuffle on, are called
// directly. Songs are told apart by path: list songs lie under /music/ and songs added to the
// up-next queue under /queued/, each numbered from 0, so the expected paths show the order in
// which the two are woven together.
struct StartCase {
  bool shuffle;
  // Where song 3 must stand in the published queue: at its own place, 3, in list order, but at 0
  // when shuffled, because the chosen song is put first.
  int expectedQueueIndex;
};

class StartTest : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, PlaysTheChosenSongFirstAndPublishesTheQueue) {
  const auto list = songs(5);
  run(engine->playTracks(list, GetParam().shuffle, 3));
  EXPECT_EQ(playing(), "/music/3.mp3");
  EXPECT_EQ(heard().loaded.back(), "/music/3.mp3");
  EXPECT_TRUE(heard().playing());
  EXPECT_EQ(state().queueIndex, GetParam().expectedQueueIndex);
  const auto ids = queueIds();
  // Stops the test here on a short queue, since the next line indexes into it.
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[GetParam().expectedQueueIndex], "/music/3.mp3");
  // A shuffled order is not fixed, so the whole order is compared only without shuffle.
  if (!GetParam().shuffle) {
    EXPECT_EQ(ids, (std::vector<std::string>{"/music/0.mp3", "/music/1.mp3", "/music/2.mp3",
                                             "/music/3.mp3", "/music/4.mp3"}));
  }
  EXPECT_TRUE(logged(GetParam().shuffle ? "Play 5 songs (shuffled)" : "Play 5 songs"));
}

INSTANTIATE_TEST_SUITE_P(InOrderAndShuffled, StartTest,
                         ::testing::Values(StartCase{false, 3}, StartCase{true, 0}));

TEST_F(EngineTest, AStartIndexOutsideTheListStartsFromTheFirstSong) {
  run(engine->playTracks(songs(3), false, 7));
  EXPECT_EQ(playing(), "/music/0.mp3");
  // With shuffle the first song may be any of the three, so the test asks only that something
  // plays.
  run(engine->playTracks(songs(3), true, -1));
  EXPECT_FALSE(playing().empty());
}

TEST_F(EngineTest, NextAndPreviousWrapAroundTheList) {
  // Starts on the last of four songs, so that next has to wrap to song 0 and previous has to wrap
  // back to song 3.
  run(engine->playTracks(songs(4), false, 3));
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/music/0.mp3");
  run(engine->skipToPrevious());
  EXPECT_EQ(playing(), "/music/3.mp3");
}

TEST_F(EngineTest, AOneSongListHasNoNextSongAndNextReloadsIt) {
  run(engine->playTracks(songs(1)));
  EXPECT_TRUE(engine->upcoming().empty());
  // The path stays the same when the only song is reloaded, so the load count is what shows that
  // next did something. Both players are summed because either may take the load.
  const auto loads = players.made[0]->loaded.size() + players.made[1]->loaded.size();
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/music/0.mp3");
  EXPECT_EQ(players.made[0]->loaded.size() + players.made[1]->loaded.size(), loads + 1);
}

TEST_F(EngineTest, QueuedSongsPlayNextThenTheListContinues) {
  run(engine->playTracks(songs(8), false, 4));
  const auto queued = songs(3, "/queued/");
  int added = 0;
  // The lambda has a name because its coroutine reaches the captures through the lambda object,
  // which must live until the task has ended.
  auto add = [&]() -> Task<void> { added = co_await engine->addToQueue(queued); };
  run(add());
  EXPECT_EQ(added, 3);
  EXPECT_TRUE(logged("Added 3 to the queue"));
  EXPECT_EQ(engine->upNext.value().size(), 3u);

  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/queued/0.mp3");
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/queued/1.mp3");
  // List songs up to the one before the queue, the playing queued song, the rest queued,
  // then the rest of the list.
  EXPECT_EQ(queueIds(),
            (std::vector<std::string>{
                "/music/0.mp3", "/music/1.mp3", "/music/2.mp3", "/music/3.mp3", "/music/4.mp3",
                "/queued/1.mp3", "/queued/2.mp3", "/music/5.mp3", "/music/6.mp3", "/music/7.mp3"}));
  // List songs 0 to 4 stand before the playing queued song, so its index is 5. The queued song
  // already played, /queued/0.mp3, has left the published queue.
  EXPECT_EQ(state().queueIndex, 5);

  run(engine->skipToPrevious());
  EXPECT_EQ(playing(), "/music/4.mp3") << "back from a queued song to the list song before it";
  // Going back gave up /queued/1.mp3, so next goes on with the queued song after it.
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/queued/2.mp3");
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/music/5.mp3");
}

TEST_F(EngineTest, ASongTappedInTheListAheadPlaysNowAndTheQueueStaysForAfterIt) {
  run(engine->playTracks(songs(10), false, 2));
  auto add = [&]() -> Task<void> {
    auto queued = songs(2, "/queued/");
    co_await engine->addToQueue(std::move(queued));
  };
  run(add());
  run(engine->skipToNext());
  ASSERT_EQ(playing(), "/queued/0.mp3");

  // The fourth song ahead in the list, from a queued song: the list songs between are passed.
  ASSERT_EQ(engine->upcoming().at(3)->path(), "/music/6.mp3");
  // Places in upcoming count list songs only. The list still stands at song 2, so places 0 to 3
  // are songs 3, 4, 5 and 6, although /queued/1.mp3 is waiting too.
  run(engine->skipToUpcoming(3));
  EXPECT_EQ(playing(), "/music/6.mp3");
  EXPECT_EQ(heard().loaded.back(), "/music/6.mp3");
  ASSERT_EQ(engine->upNext.value().size(), 1u);
  EXPECT_EQ(queueIds(), (std::vector<std::string>{"/music/0.mp3", "/music/1.mp3", "/music/2.mp3",
                                                  "/music/3.mp3", "/music/4.mp3", "/music/5.mp3",
                                                  "/music/6.mp3", "/queued/1.mp3", "/music/7.mp3",
                                                  "/music/8.mp3", "/music/9.mp3"}));
  // The list's place moved to song 6, so songs 0 to 5 come before it and the waiting queued song
  // comes straight after it.
  EXPECT_EQ(state().queueIndex, 6);
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/queued/1.mp3") << "the queue plays after the tapped song";
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/music/7.mp3");

  // Round the end of the list; a place the list does not have does nothing.
  run(engine->skipToUpcoming(3));
  // From song 7 the places ahead are songs 8, 9, 0 and 1, so place 3 is song 1.
  EXPECT_EQ(playing(), "/music/1.mp3");
  const auto loads = players.made[0]->loaded.size() + players.made[1]->loaded.size();
  // Ten songs leave nine ahead, at places 0 to 8, so 9 is the first place outside. The unchanged
  // load count shows that the current song was not reloaded either.
  for (const int outside : {-1, 9, 25}) run(engine->skipToUpcoming(outside));
  EXPECT_EQ(playing(), "/music/1.mp3");
  EXPECT_EQ(players.made[0]->loaded.size() + players.made[1]->loaded.size(), loads);
}

TEST_F(EngineTest, ASongTappedInTheQueuePlaysNowAndTheRestOfTheQueueStays) {
  run(engine->playTracks(songs(4), false, 1));
  auto add = [&]() -> Task<void> {
    auto queued = songs(3, "/queued/");
    co_await engine->addToQueue(std::move(queued));
  };
  run(add());
  run(engine->skipToQueued(1));
  EXPECT_EQ(playing(), "/queued/1.mp3");
  ASSERT_EQ(engine->upNext.value().size(), 2u);
  EXPECT_EQ(engine->upNext.value()[1]->path(), "/queued/2.mp3");
  // The tapped song leaves the waiting queue and plays at once; /queued/0.mp3, which it overtook,
  // still waits ahead of /queued/2.mp3.
  EXPECT_EQ(queueIds(), (std::vector<std::string>{"/music/0.mp3", "/music/1.mp3", "/queued/1.mp3",
                                                  "/queued/0.mp3", "/queued/2.mp3", "/music/2.mp3",
                                                  "/music/3.mp3"}));
  // Two songs still wait, at places 0 and 1, so 2 is just outside.
  for (const int outside : {-1, 2}) run(engine->skipToQueued(outside));
  EXPECT_EQ(playing(), "/queued/1.mp3");
  run(engine->skipToNext());
  EXPECT_EQ(playing(), "/queued/0.mp3");
  run(engine->skipToPrevious());
  EXPECT_EQ(playing(), "/music/1.mp3") << "back to the list song the queue follows";
}

TEST_F(EngineTest, RemovingAndClearingTheQueue) {
  run(engine->playTracks(songs(3)));
  auto add = [&]() -> Task<void> {
    auto queued = songs(3, "/queued/");
    co_await engine->addToQueue(std::move(queued));
  };
  run(add());
  engine->removeFromQueue(1);
  // Places the queue does not have are ignored, so only the removal at place 1 counts and songs 0
  // and 2 remain.
  engine->removeFromQueue(7);
  engine->removeFromQueue(-1);
  ASSERT_EQ(engine->upNext.value().size(), 2u);
  EXPECT_EQ(engine->upNext.value()[1]->path(), "/queued/2.mp3");
  engine->clearQueue();
  EXPECT_TRUE(engine->upNext.value().empty());
  // Clearing takes away queued songs only; the three list songs are still published.
  EXPECT_EQ(queueIds().size(), 3u);
}

TEST_F(EngineTest, AddingToTheQueueWithNothingPlayingStartsTheSongsAsAList) {
  auto add = [&]() -> Task<void> {
    auto two = songs(2);
    std::vector<TrackRef> none;
    const int first = co_await engine->addToQueue(std::move(two));
    // Adding no songs gives 0 and leaves the list just started playing.
    const int second = co_await engine->addToQueue(std::move(none));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
  };
  run(add());
  EXPECT_EQ(playing(), "/music/0.mp3");
  EXPECT_TRUE(logged("Play 2 songs"));
  // Reaching the end of the log means no "Added" line was written: the songs were logged as a
  // play, not as an addition.
  EXPECT_EQ(log.end(), std::find_if(log.begin(), log.end(), [](const std::string& line) {
              return line.starts_with("Added");
            }));
}

TEST_F(EngineTest, ShuffleKeepsTheCurrentSongAndTurningItOffRestoresTheOrder) {
  run(engine->playTracks(songs(10), false, 6));
  engine->setShuffleMode(platform::ShuffleMode::all);
  EXPECT_TRUE(engine->shuffled.value());
  // Shuffling moves the current song to the front, so its index goes from 6 to 0 without a change
  // of song.
  EXPECT_EQ(queueIds().front(), "/music/6.mp3");
  EXPECT_EQ(state().queueIndex, 0);
  EXPECT_EQ(state().shuffleMode, platform::ShuffleMode::all);
  EXPECT_EQ(state().controls.at(3).label, "Shuffle on");
  auto ids = queueIds();
  // Sorting puts equal paths side by side, where unique would find them; ten paths without a
  // repeat mean no song was lost or doubled.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "a permutation of the list";

  engine->toggleShuffle();
  EXPECT_FALSE(engine->shuffled.value());
  // The song is back at its own place in the list, not at the front where shuffle had put it.
  EXPECT_EQ(state().queueIndex, 6);
  EXPECT_EQ(queueIds().front(), "/music/0.mp3");
  EXPECT_EQ(playing(), "/music/6.mp3");
  EXPECT_EQ(state().controls.at(3).icon, "drawable/ic_shuffle");
}

TEST_F(EngineTest, UpcomingWrapsAndStopsAt25Songs) {
  run(engine->playTracks(songs(10), false, 8));
  std::vector<std::string> ahead;
  for (const auto& song : engine->upcoming()) ahead.push_back(song->path());
  // The current song, 8, is left out, so ten songs give nine ahead: 9, then 0 to 7.
  EXPECT_EQ(ahead, (std::vector<std::string>{"/music/9.mp3", "/music/0.mp3", "/music/1.mp3",
                                             "/music/2.mp3", "/music/3.mp3", "/music/4.mp3",
                                             "/music/5.mp3", "/music/6.mp3", "/music/7.mp3"}));
  run(engine->playTracks(songs(100)));
  EXPECT_EQ(engine->upcoming().size(), 25u);
}

TEST_F(EngineTest, ASkipFadesOver700MillisecondsOnlyWithACrossfadeSet) {
  run(engine->playTracks(songs(3)));
  // Keeps hold of the player heard before the skip, because afterwards heard() gives the other
  // one.
  auto& first = heard();
  run(engine->skipToNext());
  auto& second = heard();
  EXPECT_EQ(second.volumes.front(), 0.0) << "the new player starts silent";
  wait(700ms);
  EXPECT_EQ(second.volume(), 1.0);
  EXPECT_FALSE(first.playing());
  // The faded-out player is back at full volume once stopped, so the fade leaves no lowered volume
  // behind on it.
  EXPECT_EQ(first.volume(), 1.0);

  engine->crossfadeSeconds.set(0);
  run(engine->skipToNext());
  // Checked without waiting: with a crossfade of 0 the new player must already be at full volume
  // when the skip returns.
  EXPECT_EQ(heard().volumes.back(), 1.0);
  EXPECT_FALSE(second.playing()) << "no fade: the old player stops at once";
}

TEST_F(EngineTest, StopKeepsTheListAndPlayResumes) {
  run(engine->playTracks(songs(3), false, 1));
  run(engine->stop());
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::idle);
  EXPECT_FALSE(state().playing);
  run(engine->play());
  // Song 1 again, where playback was stopped, and not the start of the list.
  EXPECT_EQ(playing(), "/music/1.mp3");
  EXPECT_TRUE(heard().playing());
}

TEST_F(EngineTest, PlayWithNothingLoadedAndAnEmptyLibraryDoesNothing) {
  run(engine->play());
  // Even a play attempt would leave a line, so an empty log shows that none was begun.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::idle);
}

}  // namespace
}  // namespace hv::test

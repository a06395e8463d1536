// Loading, the crossfade, the end of a song, player errors and the skip rule.
#include <cmath>
#include <numbers>

#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

// The songs last four minutes and the fade six seconds, so the next song must start at 3:54. The
// first wait ends at 3:53.7, just before it, and the next 300 ms reach it.
TEST_F(EngineTest, TheAutomaticCrossfadeStartsWhenTheCrossfadeLengthRemains) {
  run(engine->playTracks(songs(2)));
  auto& first = heard();
  wait(4min - 6s - 300ms);
  EXPECT_EQ(playing(), "/music/0.mp3");
  wait(300ms);
  EXPECT_EQ(playing(), "/music/1.mp3");
  // Once the fade starts, the new song is the one heard, so asking again gives its player. The two
  // references must differ, because a fade needs both players sounding at once.
  auto& second = heard();
  ASSERT_NE(&first, &second);
  wait(50ms);
  // One 50 ms step of a 6 s fade is 1/120 of it. Sine for the rising song and cosine for the
  // falling one keep the sum of their squares at 1: here about 0.0131 and 0.9999.
  EXPECT_NEAR(second.volume(), std::sin(1.0 / 120 * std::numbers::pi / 2), 1e-9);
  EXPECT_NEAR(first.volume(), std::cos(1.0 / 120 * std::numbers::pi / 2), 1e-9);
  EXPECT_TRUE(first.playing());
  // With the 50 ms already waited, 119 more steps make 120 × 50 ms = 6 s, the exact end of the
  // fade.
  wait(119 * 50ms);
  EXPECT_NEAR(second.volume(), 1.0, 1e-9);
  EXPECT_FALSE(first.playing()) << "the old player stops at the end of the fade";
  // Full volume is put back after the stop because the same player is used again for a later song,
  // which would otherwise begin at the faded-out level.
  EXPECT_EQ(first.volume(), 1.0);
}

TEST_F(EngineTest, ASongShorterThanTwoCrossfadesEndsWithoutAFade) {
  // The length is given twice, to the fake player here and to the tracks in the list below, so
  // that the player and the list agree on 10 s, which is less than 2 × 6 s.
  players.scripts["/music/0.mp3"].duration = 10s;
  run(engine->playTracks(songs(2, "/music/", 10'000)));
  // A normal six-second fade would have begun at 4 s. Still being on the first song at 9.5 s shows
  // that there was none; the next second passes its end at 10 s.
  wait(9500ms);
  EXPECT_EQ(playing(), "/music/0.mp3");
  wait(1s);
  EXPECT_EQ(playing(), "/music/1.mp3");
  EXPECT_EQ(heard().volumes.back(), 1.0);
}

TEST_F(EngineTest, SkippingDuringACrossfadeStopsTheFadingPlayerAndRestoresVolumes) {
  run(engine->playTracks(songs(3)));
  auto& first = heard();
  // This wait ends exactly where the fade begins, so the player taken next is already the second
  // song's. One second later the fade is still running when the skip arrives.
  wait(4min - 6s);
  auto& second = heard();
  wait(1s);
  // The slow load keeps the third song from sounding while the volumes are checked; the two-second
  // wait at the end outlasts it.
  players.scripts["/music/2.mp3"].delay = 1s;
  auto skipping = engine->skipToNext();
  spawn(std::move(skipping));
  scheduler.runUntilIdle();
  // The fading-out player was stopped and set back to full volume; the new song then loads
  // into it, starting silent for its own fade.
  EXPECT_GE(first.stops, 1);
  // The history is read, not just the current volume, since the last entry is the new song's
  // silent start and would hide that full volume was restored before it.
  ASSERT_GE(first.volumes.size(), 2u);
  EXPECT_EQ(first.volumes[first.volumes.size() - 2], 1.0);
  EXPECT_EQ(first.volumes.back(), 0.0);
  EXPECT_EQ(second.volume(), 1.0);
  wait(2s);
  EXPECT_EQ(playing(), "/music/2.mp3");
}

// The target moves 0 → 1 → 2: the second press counts from the song already asked for, not from
// the one still sounding. Counting from the latter would give song 1 again.
TEST_F(EngineTest, PressingNextTwiceQuicklyPlaysOnlyTheSecondTarget) {
  run(engine->playTracks(songs(4)));
  players.scripts["/music/1.mp3"].delay = 2s;
  players.scripts["/music/2.mp3"].delay = 2s;
  spawn(engine->skipToNext());
  wait(500ms);
  engine->crossfadeSeconds.set(0);
  // The second press goes to the song after the first target.
  run(engine->skipToNext());
  // Five seconds outlast both two-second loads, so a late finish of the first target's load would
  // show here if it could still take over.
  wait(5s);
  EXPECT_EQ(playing(), "/music/2.mp3");
  EXPECT_TRUE(heard().playing());
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::ready);
}

// A local song that can't load is passed over, but when song after song fails the engine must come
// to rest in the error state and not go on through the list.
TEST_F(EngineTest, LocalSongsThatFailAreSkippedUntilTheLimitThenTheErrorIsPublished) {
  for (int i = 0; i < 3; ++i)
    players.scripts["/music/" + std::to_string(i) + ".mp3"].error = "gone";
  run(engine->playTracks(songs(3)));
  EXPECT_TRUE(logged("Couldn\u2019t load Song 0: gone"));
  EXPECT_TRUE(logged("Couldn\u2019t load Song 2: gone"));
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::error);
  EXPECT_EQ(state().errorCode, 1);
  EXPECT_EQ(state().errorMessage, HarmoviaAudioHandler::kLocalUnplayable);
  EXPECT_FALSE(state().playing);

  // A one-song list fails at once.
  run(engine->playTracks(songs(1)));
  // One line comes from the three-song list and one from this one, so the only song was tried a
  // single time here, without a retry.
  EXPECT_EQ(count("Couldn\u2019t load Song 0: gone"), 2);
  EXPECT_EQ(state().errorMessage, HarmoviaAudioHandler::kLocalUnplayable);
}

// A web song gets a second try before it is given up. Whether it is then skipped or held depends
// on its server: with an answer the fault lies with the song, so the list goes on.
TEST_F(EngineTest, AWebSongThatFailsTwiceIsSkippedWhenItsServerAnswers) {
  const auto list = songs(2, "https://music.example/");
  players.scripts[list[0]->path()].error = "Error 500";
  http.up = true;
  run(engine->playTracks(list));
  // Two loads of Song 0 and one of Song 1 make three. They are summed over both players because it
  // doesn't matter which of them took which load.
  EXPECT_EQ(players.made[0]->loaded.size() + players.made[1]->loaded.size(), 3u)
      << "one retry after 3 s, then the next song";
  EXPECT_TRUE(logged("Song 0 won\u2019t play (the source is reachable): skipping it"));
  EXPECT_EQ(playing(), list[1]->path());
  EXPECT_FALSE(engine->holdMessage.value());
}

// Without an answer from the server, the next song would probably fail as well, so the engine
// stays on this one. The state is buffering and not error, since playback is meant to continue by
// itself.
TEST_F(EngineTest, AWebSongThatFailsWhileItsServerIsSilentIsHeld) {
  const auto list = songs(2, "https://music.example/");
  players.scripts[list[0]->path()].error = "unreachable";
  run(engine->playTracks(list));
  EXPECT_EQ(playing(), list[0]->path());
  EXPECT_EQ(engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  EXPECT_TRUE(
      logged("HOLD: Song 0 at 0 s (the song couldn\u2019t load). Continuing when the "
             "connection is back."));
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::buffering);
}

// A web server that is there and refuses the song (a refused connection, a 404) while the
// network works: waiting would wait for good, so the song is skipped with the web source's
// sentence; once nothing else is left to play, that sentence is the error shown.
TEST_F(EngineTest, AWebSongItsServerRefusesIsAnErrorWithTheSourcesSentence) {
  constexpr const char* kRefused = "Couldn\u2019t connect to 127.0.0.1 (Connection refused).";
  constexpr const char* kGone = "The address answered with error 404.";
  auto web = std::make_shared<ScriptedWeb>();
  engine->setWeb(web);
  const auto list = songs(3, "http://127.0.0.1:9/");
  for (const auto& song : list) players.scripts[song->path()].error = "Could not connect";
  // An answer with a refusal is what separates this case from a hold: the network works, and only
  // this song is turned down.
  web->answers[list[0]->path()] = {.answered = true, .refusal = kRefused};
  web->answers[list[1]->path()] = {.answered = true, .refusal = kGone};

  // The first refuses and is skipped; the second, a list's last song to fail, is the error.
  players.scripts.erase(list[2]->path());
  run(engine->playTracks({list[0], list[1]}));
  EXPECT_TRUE(logged(std::string("Song 0 won\u2019t play: ") + kRefused + " Skipping it."));
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::error);
  EXPECT_EQ(state().errorCode, 1);
  // The sentence shown is that of the last song to fail, not of the first one, which was only
  // logged when it was skipped.
  EXPECT_EQ(state().errorMessage, kGone);
  EXPECT_FALSE(state().playing);
  EXPECT_FALSE(engine->holdMessage.value());
  EXPECT_FALSE(engine->loaded(*list[1]));
  // A held song would be checked again during this time. An error is final, so five minutes must
  // pass without a new attempt.
  wait(5min);
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::error) << "no check resumes";
  EXPECT_FALSE(logged("Connection works: reconnecting and continuing Song 1 at 0 s (attempt 1)"));

  // A refusing song among playable ones is passed over.
  run(engine->playTracks({list[0], list[2]}));
  // Starting a new list also has to clear the error left by the previous one, which is why the
  // empty message is checked below.
  EXPECT_EQ(playing(), list[2]->path());
  EXPECT_TRUE(engine->loaded(*list[2]));
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::ready);
  EXPECT_TRUE(state().errorMessage.empty());
}

// Web songs played that the library does not hold (an address opened from another program)
// have their tags read as the library's are, and show them once read; stations, songs
// already read and the library's own songs are left to the library.
TEST_F(EngineTest, WebSongsTheLibraryDoesNotHoldShowTheirTagsOnceRead) {
  auto web = std::make_shared<ScriptedWeb>();
  engine->setWeb(web);
  const auto strangers = songs(2, "http://h/folder/");
  Track::Fields station{.path = "http://h/stream", .title = "Station", .live = true};
  Track::Fields read{.path = "http://h/read.mp3", .title = "Read", .probed = true};
  Track::Fields kept{.path = "http://h/kept.mp3", .title = "Kept"};
  run(library.addWebSource("http://h/kept.mp3", {Track(kept)}));
  // The two strangers sit at places 0 and 4 with the three exceptions between them: a live
  // station, a track already read and the library's own track.
  const std::vector<TrackRef> list = {strangers[0], std::make_shared<const Track>(station),
                                      std::make_shared<const Track>(read),
                                      library.trackByPath(kept.path), strangers[1]};
  run(engine->playTracks(list));
  // Both strangers must come in one request, in list order, and not in one request for each song.
  ASSERT_EQ(web->readsAsked.size(), 1u);
  EXPECT_EQ(web->readsAsked[0], (std::vector<TrackRef>{strangers[0], strangers[1]}));

  // Only the first stranger is answered. Its new tags must reach the current song, the media
  // session's item and queue entry 0, while entry 4 keeps its old title.
  web->readers[0](
      {{strangers[0]->path(),
        strangers[0]->copyWith({.title = "Paper", .artist = "Aster", .tagged = true})}});
  EXPECT_EQ(engine->nowPlaying.value()->title(), "Paper");
  EXPECT_EQ(engine->mediaSession.mediaItem.value()->title, "Paper");
  EXPECT_EQ(engine->mediaSession.mediaItem.value()->artist, "Aster");
  EXPECT_EQ(engine->mediaSession.queue.value().at(0).title, "Paper");
  EXPECT_EQ(engine->mediaSession.queue.value().at(4).title, "Song 1");
}

// No answer at all (a dead zone), or a song that played before its server went away: held,
// as ever, also when the server refuses while the song is held.
TEST_F(EngineTest, AWebSongWithoutAnAnswerOrThatPlayedBeforeIsStillHeld) {
  auto web = std::make_shared<ScriptedWeb>();
  engine->setWeb(web);
  const auto list = songs(2, "http://127.0.0.1:9/");
  // No answer is scripted for this path, so the web source can't say that the server refused, and
  // the song is held.
  players.scripts[list[0]->path()].error = "Could not resolve host";
  run(engine->playTracks(list));
  EXPECT_EQ(engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  EXPECT_EQ(web->asked, std::vector<std::string>{list[0]->path()});
  EXPECT_FALSE(engine->loaded(*list[0]));

  players.scripts.erase(list[0]->path());
  run(engine->skipToNext());
  EXPECT_TRUE(engine->loaded(*list[1]));
  // After 70 s of playing, the song is known to work. That outweighs the refusal scripted next: a
  // server that goes away later is waited for, and the position stays at 70 s.
  wait(70s);
  web->answers[list[1]->path()] = {.answered = true,
                                   .refusal =
                                       "Couldn\u2019t connect to 127.0.0.1 (Connection "
                                       "refused)."};
  players.scripts[list[1]->path()].error = "Could not connect";
  heard().fail("Could not connect");
  wait(5min);
  EXPECT_EQ(engine->holdMessage.value(), HarmoviaAudioHandler::kHoldMessage);
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::buffering);
  EXPECT_EQ(state().position, 70s);
  EXPECT_TRUE(logged("Still no connection (holding for 0 s)"));
}

TEST_F(EngineTest, TheEndOfAOneSongListRewindsAndPauses) {
  run(engine->playTracks(songs(1, "/music/", 30'000)));
  players.scripts.clear();
  wait(4min + 1s);
  EXPECT_TRUE(logged("End of the list"));
  EXPECT_FALSE(heard().playing());
  EXPECT_EQ(heard().position(), Duration::zero());
}

TEST_F(EngineTest, ANetworkSongThatEndsEarlyIsHeldWhereItStoppedUntilItKeepsBreaking) {
  const auto list = songs(2, "https://music.example/", 210'000);
  players.scripts[list[0]->path()].duration = 210s;
  run(engine->playTracks(list));
  wait(2min);
  // The player reports an end at 120 s of 210 s. With 90 s missing, the engine must take this for
  // a broken connection and hold, not go on to the next song.
  heard().setState(platform::ProcessingState::completed);
  // The log prints whole seconds, and the position may lie just under 120 s, so both values are
  // accepted.
  EXPECT_TRUE(logged("Song 0 stopped early at 119 s of 210 s") ||
              logged("Song 0 stopped early at 120 s of 210 s"));
  EXPECT_TRUE(engine->holdMessage.value());
  EXPECT_EQ(playing(), list[0]->path());
}

TEST_F(EngineTest, ALiveStreamTitleIsTrimmedAndShownWithTheStationAsArtist) {
  Track::Fields station;
  station.path = "https://radio.example/stream";
  station.title = "Radio One";
  station.live = true;
  run(engine->playTracks({std::make_shared<const Track>(station)}));
  int changes = 0;
  auto listening = engine->streamTitle.subscribe([&](const auto&) { ++changes; });
  heard().announceTitle("  Artist - Song  ");
  // Once trimmed, this is the same text as before, so subscribers must hear of one change and not
  // two.
  heard().announceTitle("Artist - Song");
  EXPECT_EQ(engine->streamTitle.value(), "Artist - Song");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(engine->mediaSession.mediaItem.value()->title, "Artist - Song");
  EXPECT_EQ(engine->mediaSession.mediaItem.value()->artist, "Radio One");
}

TEST_F(EngineTest, APlayerErrorOnALocalSongSkipsToTheNext) {
  run(engine->playTracks(songs(3)));
  // The failure comes while the song is playing, not while it loads, and must lead to the same
  // skip.
  heard().fail("decoder broke");
  scheduler.runUntilIdle();
  EXPECT_TRUE(logged("Player error: decoder broke"));
  EXPECT_EQ(playing(), "/music/1.mp3");
}

TEST_F(EngineTest, StopDuringALoadEndsItAndNothingPlays) {
  run(engine->playTracks(songs(3)));
  players.scripts["/music/1.mp3"].delay = 1s;
  spawn(engine->skipToNext());
  // The load needs 1 s, so the stop arrives halfway through it. The two seconds after the stop
  // pass the moment when the load would have finished and started the song.
  wait(500ms);
  run(engine->stop());
  wait(2s);
  for (const FakeAudioPlayer* player : players.made) EXPECT_FALSE(player->playing());
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::idle);
  // The song asked for stays the current one although it never sounded.
  EXPECT_EQ(playing(), "/music/1.mp3");
}

// A pause during a load must not cancel it: the song finishes loading and is ready, but the load's
// end must not start it. A later play then starts it.
TEST_F(EngineTest, PauseDuringALoadLeavesTheSongLoadedAndPausedAtItsStart) {
  players.scripts["/music/0.mp3"].delay = 1s;
  spawn(engine->playTracks(songs(3)));
  wait(500ms);
  run(engine->pause());
  EXPECT_FALSE(state().playing);
  wait(2s);
  EXPECT_EQ(playing(), "/music/0.mp3");
  EXPECT_FALSE(heard().playing());
  EXPECT_EQ(heard().position(), Duration::zero());
  EXPECT_EQ(state().processingState, platform::MediaProcessingState::ready);
  run(engine->play());
  wait(1s);
  EXPECT_TRUE(heard().playing());
}

}  // namespace
}  // namespace hv::test

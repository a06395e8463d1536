// Songs that follow one another without a gap, and when the engine fades instead.
#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

// Songs of 60 s; `album` empty leaves them without one.
std::vector<TrackRef> albumSongs(const std::vector<int>& trackNumbers, const std::string& album,
                                 const std::string& prefix = "/music/") {
  std::vector<TrackRef> list;
  for (int number : trackNumbers) {
    Track::Fields fields;
    fields.path = prefix + std::to_string(number) + ".flac";
    fields.title = "Track " + std::to_string(number);
    fields.album = album;
    fields.trackNumber = number;
    fields.durationMs = 60'000;
    list.push_back(std::make_shared<const Track>(std::move(fields)));
  }
  return list;
}

Task<void> enqueue(HarmoviaAudioHandler& engine, std::vector<TrackRef> queued) {
  co_await engine.addToQueue(std::move(queued));
}

class GaplessEngineTest : public EngineTest {
 protected:
  GaplessEngineTest() {
    // An input without a script lasts the four minutes of LoadScript, so a path used in a test
    // must be listed here for its song to end at 60 s, as its track says. Otherwise wait(61s)
    // would still find the first song playing.
    for (const char* path : {"/music/1.flac", "/music/2.flac", "/music/3.flac", "/music/5.flac",
                             "/queued/9.flac", "https://host/1.flac", "https://host/2.flac"})
      players.scripts[path].duration = 60s;
  }
  // Songs a player went on into without a gap count too, since _continueIntoNext adds them to
  // `loaded`. The index must be that of a player already made.
  int loadsOn(int player) const { return static_cast<int>(players.made[player]->loaded.size()); }
  // Loads in the second player: a transition that went through it.
  int loadsOnTheOther() const { return loadsOn(&heard() == players.made[0] ? 1 : 0); }
  // Whether any volume below full was set: a fade ran.
  bool faded() const {
    for (auto* player : players.made)
      for (double volume : player->volumes)
        if (volume < 0.99) return true;
    return false;
  }
};

TEST_F(GaplessEngineTest, WithoutFadingLocalSongsGoOnInTheSamePlayer) {
  engine->crossfadeSeconds.set(0);
  run(engine->playTracks(albumSongs({1, 5, 3}, "")));
  auto& player = heard();
  EXPECT_EQ(player.next, "/music/5.flac");
  wait(61s);
  EXPECT_EQ(playing(), "/music/5.flac");
  EXPECT_EQ(state().queueIndex, 1);
  EXPECT_TRUE(state().playing);
  EXPECT_EQ(engine->duration.value(), 60s);
  // The handover empties `next`, so the engine has to ready the third song once it hears that the
  // second began.
  EXPECT_EQ(player.next, "/music/3.flac");
  // The second song is 1 s in after the first wait, so 60 s more lands 1 s into the third: 121 s
  // in all.
  wait(60s);
  EXPECT_EQ(playing(), "/music/3.flac");
  EXPECT_EQ(player.loaded,
            (std::vector<std::string>{"/music/1.flac", "/music/5.flac", "/music/3.flac"}));
  EXPECT_EQ(&heard(), &player);
  EXPECT_EQ(loadsOnTheOther(), 0);
  EXPECT_FALSE(faded());
  EXPECT_TRUE(logged("Playing on into Track 3 without a gap"));
}

struct FadeCase {
  const char* name;
  std::vector<int> tracks;
  std::string secondAlbum;  // the second song's album, "" for the first one's
  bool shuffle;
  bool fadeWithinAlbum;
  // What is expected: true for no fade and no load in the second player, false for both.
  bool gapless;
};

class AlbumFadeTest : public GaplessEngineTest, public ::testing::WithParamInterface<FadeCase> {};

// The crossfade stays as the fixture has it; the cases that expect a fade need it above 0.
TEST_P(AlbumFadeTest, TheNextTrackOfTheAlbumInOrderIsNotFaded) {
  const auto& c = GetParam();
  auto list = albumSongs({c.tracks[0]}, "Suns");
  auto second = albumSongs({c.tracks[1]}, c.secondAlbum.empty() ? "Suns" : c.secondAlbum);
  list.push_back(second[0]);
  engine->fadeWithinAlbum.set(c.fadeWithinAlbum);
  run(engine->playTracks(list, c.shuffle, 0));
  const std::string first = playing();
  wait(61s);
  EXPECT_NE(playing(), first);
  EXPECT_EQ(faded(), !c.gapless);
  EXPECT_EQ(loadsOnTheOther(), c.gapless ? 0 : 1);
}

// The first case meets the conditions for no fade: same album, next number, list order, setting
// off. Each of the others changes one of them, for example track 3 after track 1 in
// `notNextNumber`, and expects the fade back.
INSTANTIATE_TEST_SUITE_P(
    Fades, AlbumFadeTest,
    ::testing::Values(FadeCase{"inOrder", {1, 2}, "", false, false, true},
                      FadeCase{"settingOn", {1, 2}, "", false, true, false},
                      FadeCase{"shuffled", {1, 2}, "", true, false, false},
                      FadeCase{"notNextNumber", {1, 3}, "", false, false, false},
                      FadeCase{"otherAlbum", {1, 2}, "Moons", false, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

// No wait stands between a change and its check: the engine must ready or clear `next` as part of
// the change itself.
TEST_F(GaplessEngineTest, ChangesToWhatComesNextReadyTheHeardPlayerAgain) {
  run(engine->playTracks(albumSongs({1, 2}, "Suns")));
  auto& player = heard();
  EXPECT_EQ(player.next, "/music/2.flac");
  // An up-next song between them is no album order: the fade is back.
  run(enqueue(*engine, albumSongs({9}, "Suns", "/queued/")));
  EXPECT_EQ(player.next, std::nullopt);
  // Without a crossfade there is nothing to fade, so the queued song is readied although it breaks
  // the album's order.
  engine->crossfadeSeconds.set(0);
  EXPECT_EQ(player.next, "/queued/9.flac");
  engine->clearQueue();
  EXPECT_EQ(player.next, "/music/2.flac");
  // Both are needed: with the crossfade alone, tracks 1 and 2 of one album would still go on
  // gaplessly.
  engine->crossfadeSeconds.set(6);
  engine->fadeWithinAlbum.set(true);
  EXPECT_EQ(player.next, std::nullopt);
}

TEST_F(GaplessEngineTest, WebSongsLoadInTheOtherPlayerAtTheEnd) {
  engine->crossfadeSeconds.set(0);
  auto list = albumSongs({1}, "", "https://host/");
  auto more = albumSongs({2}, "", "https://host/");
  list.push_back(more[0]);
  run(engine->playTracks(list));
  // A web address is not readied even with the crossfade at 0; the song goes through the second
  // player instead, which the load counts below show.
  EXPECT_EQ(heard().next, std::nullopt);
  wait(61s);
  EXPECT_EQ(playing(), "https://host/2.flac");
  EXPECT_EQ(loadsOn(0), 1);
  EXPECT_EQ(loadsOn(1), 1);
}

TEST_F(GaplessEngineTest, ADownloadedCopyThatArrivesLetsTheNextWebSongFollowWithoutAGap) {
  class Copies final : public DownloadAhead {
   public:
    std::map<std::string, std::string> copies;
    // Looked up by the track's own path, at the moment of the call, so an entry the test adds
    // mid-song is found the next time the engine asks.
    std::optional<std::string> cachedFile(const Track& song) override {
      const auto found = copies.find(song.path());
      return found == copies.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void retryFailed() override {}
    void want(std::vector<TrackRef>, TrackRef) override {}
    Task<void> clear() override { co_return; }
  };
  auto downloads = std::make_shared<Copies>();
  engine->setPrefetch(downloads);
  engine->crossfadeSeconds.set(0);
  // The song playing is a copy too: a player goes on gaplessly only from a file.
  downloads->copies["https://host/1.flac"] = "/cache/1.flac";
  players.scripts["/cache/1.flac"].duration = 60s;
  players.scripts["/cache/2.flac"].duration = 60s;
  auto list = albumSongs({1}, "", "https://host/");
  list.push_back(albumSongs({2}, "", "https://host/")[0]);
  run(engine->playTracks(list));
  EXPECT_EQ(heard().next, std::nullopt);
  wait(20s);
  // Nothing tells the engine about the new file; it has to ask again by itself within the next
  // second.
  downloads->copies["https://host/2.flac"] = "/cache/2.flac";
  wait(1s);
  EXPECT_EQ(heard().next, "/cache/2.flac");
  wait(40s);
  EXPECT_EQ(playing(), "https://host/2.flac");
  EXPECT_EQ(loadsOnTheOther(), 0);
}

TEST_F(GaplessEngineTest, MeasuredSongsReachThePlayerWithTheirLoudness) {
  engine->crossfadeSeconds.set(0);
  auto songs = albumSongs({1, 2, 3}, "Suns");
  songs[1] = std::make_shared<const Track>(songs[1]->withLoudness({-9.5, 0.9}));
  run(engine->playTracks(songs));
  auto& player = heard();
  // `at` also proves the input arrived: a song without a measurement has an entry that holds
  // nothing.
  EXPECT_FALSE(player.loudness.at("/music/1.flac"));
  ASSERT_EQ(player.next, "/music/2.flac");
  ASSERT_TRUE(player.loudness.at("/music/2.flac"));
  EXPECT_FLOAT_EQ(float(player.loudness.at("/music/2.flac")->integratedLufs), -9.5f);
  // Loaded, not readied.
  run(engine->playTracks({songs[1]}));
  ASSERT_EQ(playing(), "/music/2.flac");
  bool given = false;
  // Either player may have taken the load. Its entry is written anew by `load`, so a value left
  // from readying the same song cannot pass for it.
  for (auto* made : players.made)
    if (!made->loaded.empty() && made->loaded.back() == "/music/2.flac")
      given = given || made->loudness.at("/music/2.flac").has_value();
  EXPECT_TRUE(given);
}

TEST_F(GaplessEngineTest, AlbumGainIsUsedOnlyWhileTheListPlaysInOrder) {
  const auto levels = [&] {
    return std::vector<platform::Levelling>{players.made[0]->levelling, players.made[1]->levelling};
  };
  using platform::Levelling;
  // Checked before anything plays: both players exist by now and were moved from the fake's
  // default, `off`, to song gain.
  EXPECT_EQ(levels(), std::vector<Levelling>(2, Levelling::song));
  engine->levelling.set(Levelling::album);
  run(engine->playTracks(albumSongs({1, 2}, "Suns")));
  EXPECT_EQ(levels(), std::vector<Levelling>(2, Levelling::album));
  engine->toggleShuffle();
  EXPECT_EQ(levels(), std::vector<Levelling>(2, Levelling::song));
  engine->levelling.set(Levelling::off);
  EXPECT_EQ(levels(), std::vector<Levelling>(2, Levelling::off));
}

}  // namespace
}  // namespace hv::test

/*
 * Tests the search page by setting its text field and moving a virtual clock past the typing
 * pause, then checking the sections, messages and song rows that appear. SetUp builds a fixed
 * library and places the page at the root of a navigator, so artist and album pages open on top of
 * it. Text alone does not redraw the results: a test must also run the clock for the full pause,
 * and settle() lets the real loop catch up. Clearing is the exception and redraws at once.
 */
#include "app/ui/search/search_page.h"

#include <gtest/gtest.h>

#include "app/async/virtual_scheduler.h"
#include "app/ui/library/album_card.h"
#include "app/ui/library/album_detail_page.h"
#include "app/ui/library/artist_detail_page.h"
#include "app/ui/library/track_tile.h"
#include "app/ui/widgets/navigator.h"
#include "app/ui/widgets/overlay_host.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// The typing pause runs on a virtual clock; everything else on the real loop.
class SearchPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Track> songs;
    // 40 songs match "lantern" by title and 40 more by album: title matches come first.
    for (int n = 10; n < 50; ++n)
      songs.push_back(song("/m/glow", "Lantern " + std::to_string(n), "Glow", "Lights"));
    for (int n = 10; n < 50; ++n)
      songs.push_back(song("/m/hall", "Room " + std::to_string(n), "Hall Band", "Lantern Hall"));
    // Matches "lantern" through its artist alone, which brings the matching songs to 40 + 40 + 1 =
    // 81.
    songs.push_back(song("/m/nova", "Starfall", "Nova Lantern", "Skies"));
    world.addSongs(std::move(songs));
    {
      // The page has to be built while this scope is open to get `clock` for its typing pause. The
      // scope closes before the navigator and host are made, so they use the real loop.
      SchedulerScope typingClock(clock);
      page = Gtk::make_managed<SearchPage>(*world.services);
    }
    navigator = Gtk::make_managed<Navigator>(*page);
    auto* host = Gtk::make_managed<OverlayHost>();
    host->add(*navigator);
    host->show_all();
    showIn(window, *host, 1280, 720);
  }

  // Time also passes after the last letter, so on return `between` of its pause has already run.
  void typeLetters(const std::string& word, Duration between) {
    for (char letter : word) {
      page->field().set_text(page->field().get_text() + letter);
      clock.runFor(between);
    }
  }
  bool showsAnySection() {
    return isShown(*page, "Artists") || isShown(*page, "Albums") || isShown(*page, "Songs");
  }

  UiWorld world;
  // Declared before the window so that it outlives the page whose pause runs on it.
  VirtualScheduler clock;
  Gtk::Window window;
  SearchPage* page = nullptr;
  Navigator* navigator = nullptr;
};

TEST_F(SearchPageTest, TypingRedrawsOnce250msAfterTheLastLetter) {
  // Six letters at 100 ms take 600 ms, well over the pause, yet nothing is drawn because each
  // letter starts the wait again. The final "n" does so once more: 249 ms later there is still no
  // redraw, and 1 ms after that comes the only one.
  typeLetters("lanter", 100ms);
  page->field().set_text("lantern");
  clock.runFor(249ms);
  settle();
  EXPECT_EQ(page->redraws(), 0);
  EXPECT_FALSE(showsAnySection());
  clock.runFor(1ms);
  settle();
  EXPECT_EQ(page->redraws(), 1);
  EXPECT_EQ(page->query(), "lantern");
  EXPECT_TRUE(isShown(*page, "Artists"));
  EXPECT_TRUE(isShown(*page, "Albums"));
  EXPECT_TRUE(isShown(*page, "Songs"));
  clock.runFor(2s);
  EXPECT_EQ(page->redraws(), 1);
}

TEST_F(SearchPageTest, BlankQueriesShowNothingAndMissesQuoteTheQueryAsTyped) {
  struct Case {
    std::string typed;
    bool message;
  };
  // Spaces alone count as blank and give no message. A query with letters is quoted with its outer
  // spaces kept, one before and two after.
  for (const Case& c : {Case{"   ", false}, Case{"", false}, Case{" zqx  ", true}}) {
    SCOPED_TRACE("\"" + c.typed + "\"");
    page->field().set_text("x");  // so that each case is a change
    page->field().set_text(c.typed);
    clock.runFor(SearchPage::kPause);
    settle();
    EXPECT_EQ(page->query(), c.typed);
    EXPECT_FALSE(showsAnySection());
    EXPECT_EQ(isShown(*page, SearchPage::nothingMatches(c.typed)), c.message);
  }
  EXPECT_EQ(SearchPage::nothingMatches(" zqx  "),
            "Nothing in your music folders matches \u201c zqx  \u201d.");
}

TEST_F(SearchPageTest, ClearButtonComesWithTheFirstLetterAndClearsAtOnce) {
  EXPECT_FALSE(isShown(*page, SearchPage::kClear));
  // Measured while the clear button is still hidden, to show that its arrival does not change the
  // bar's height.
  const int height = page->field().get_parent()->get_allocated_height();
  page->field().set_text("l");
  settle();
  EXPECT_TRUE(isShown(*page, SearchPage::kClear)) << "before the pause ran";
  EXPECT_EQ(page->field().get_parent()->get_allocated_height(), height) << "the bar grew";
  page->field().set_text("lantern");
  clock.runFor(SearchPage::kPause);
  settle();
  ASSERT_TRUE(showsAnySection());
  const int drawn = page->redraws();

  press(*page, SearchPage::kClear);
  // No clock time has passed since the press, so this redraw cannot come from the typing pause.
  EXPECT_EQ(page->redraws(), drawn + 1);
  EXPECT_EQ(page->field().get_text(), "");
  EXPECT_FALSE(showsAnySection());
  EXPECT_FALSE(isShown(*page, SearchPage::kClear));
  // One second is longer than the pause, so a wait left over from clearing the field would show up
  // as a second extra redraw.
  clock.runFor(1s);
  EXPECT_EQ(page->redraws(), drawn + 1) << "the pending pause was called off";
}

TEST_F(SearchPageTest, FiftyOfEightyMatchesAreListedAndTheLastPlaysTheListFromIt) {
  page->field().set_text("Lantern");
  clock.runFor(SearchPage::kPause);
  settle();
  // Tiles come in tree order, which is the order on the page: 40 title matches at 0 to 39, then
  // the first 10 album matches up to the limit of 50.
  auto tiles = allOf<TrackTile>(*page);
  ASSERT_EQ(tiles.size(), 50u);
  ASSERT_EQ(page->songs().size(), 50u);
  for (int index = 0; index < 40; ++index)
    EXPECT_EQ(tiles[index]->track()->artist(), "Glow") << "title matches first, at " << index;
  EXPECT_EQ(tiles[40]->track()->album(), "Lantern Hall");
  // The list says it stops short.
  EXPECT_TRUE(isShown(*page, SearchPage::moreSongs(50, 81)));
  EXPECT_EQ(SearchPage::moreSongs(50, 15000),
            "Showing the first 50 of 15,000 songs. Type more to find the one you want.");

  tiles.back()->tap();
  // Index 49 is the last listed song. The session holds the 50 listed songs, not all 81 matches.
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == page->songs()[49]; }));
  const auto session = world.engine->savedSession();
  EXPECT_EQ(session.tracks, page->songs());
  EXPECT_EQ(session.index, 49);
  EXPECT_FALSE(session.shuffle);
}

TEST_F(SearchPageTest, ArtistsAndAlbumsOpenTheirPagesOnTheSearchNavigator) {
  page->field().set_text("lantern");
  clock.runFor(SearchPage::kPause);
  settle();
  // Albums match by their own title: Lights is full of songs called Lantern but gets no card.
  auto cards = allOf<AlbumCard>(*page);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]->album()->title, "Lantern Hall");
  cards[0]->tap();
  settle();
  ASSERT_NE(dynamic_cast<AlbumDetailPage*>(&navigator->top()), nullptr);
  // Returns to the search page, which must still show its results for the artist row to be found
  // next.
  navigator->pop();
  settle();

  auto* artist = dynamic_cast<TapTarget*>(&shown(*page, "Nova Lantern"));
  ASSERT_NE(artist, nullptr);
  artist->tap();
  settle();
  auto* opened = dynamic_cast<ArtistDetailPage*>(&navigator->top());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->artist(), "Nova Lantern");
  navigator->pop();
  settle();
  EXPECT_EQ(page->query(), "lantern") << "the query stays";
}

}  // namespace
}  // namespace hv::test

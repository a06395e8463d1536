/*
 * Drives the library pages the way a listener would: a test fills a UiWorld with made-up songs,
 * shows the app or a single page in a window, presses or taps widgets, then reads back what is
 * visible, what the engine plays and what its saved session holds. The fixture keeps the world,
 * window and app together, and its helpers find a page through the shell's navigator for a
 * destination. show() has to run before any helper that goes through the app, because the app
 * pointer is null until then. Effects can arrive after the call that caused them, hence the
 * settle() and waitFor() calls between an action and its check.
 */
#include <gtest/gtest.h>

#include "app/ui/library/album_card.h"
#include "app/ui/library/album_detail_page.h"
#include "app/ui/library/albums_page.h"
#include "app/ui/library/artist_detail_page.h"
#include "app/ui/library/artists_page.h"
#include "app/ui/library/genres_page.h"
#include "app/ui/library/play_buttons_row.h"
#include "app/ui/library/play_options.h"
#include "app/ui/library/songs_page.h"
#include "app/ui/library/track_list_view.h"
#include "app/ui/library/track_tile.h"
#include "app/ui/shell/harmovia_app.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/duration_text.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A setter with nothing to wait for: it appends the value and finishes. `stored` is held by
// reference, so the vector must outlive the task.
Task<void> record(std::vector<bool>& stored, bool on) {
  stored.push_back(on);
  co_return;
}

// These convert to the plain int that the shell's navigator() takes, so they must keep in step
// with the shell's own numbering of destinations.
enum Rail { kArtists = 1, kAlbums = 2, kGenres = 3, kSongs = 4 };

class LibraryPagesTest : public ::testing::Test {
 protected:
  // Services that a test swaps out are set before this call, so that the app is built with them in
  // place. The app is a managed widget, so `app` is a borrowed pointer and must not be deleted
  // here.
  void show(int width = 1280, int height = 720) {
    app = Gtk::make_managed<HarmoviaApp>(*world.services);
    showIn(window, *app, width, height);
  }

  Navigator& navigator(int destination) { return app->shell().navigator(destination); }
  // Throws when the top page is of another type, so a wrong page fails the test with a message
  // instead of a null dereference. Once an album is open, its detail page is on top and asking for
  // AlbumsPage throws.
  template <class Page>
  Page& top(int destination) {
    auto* page = dynamic_cast<Page*>(&navigator(destination).top());
    if (!page) throw std::runtime_error("another page is on top");
    return *page;
  }
  // Takes the first album whose title matches exactly, so test albums need distinct titles. The
  // shared pointer keeps the album alive for the caller whatever happens to the index.
  std::shared_ptr<const Album> album(const std::string& title) {
    for (const auto& each : world.library->index()->albums())
      if (each->title == title) return each;
    throw std::runtime_error("no album " + title);
  }
  /// Opens the album from the albums grid, as a tap on its card does.
  AlbumDetailPage& openAlbum(const std::string& title) {
    press(*app, "Albums");
    AlbumCard* card = nullptr;
    // Only cards that exist as widgets can be found. The loop has no break, so among cards with
    // the same title the last one wins.
    for (auto* each : allOf<AlbumCard>(top<AlbumsPage>(kAlbums)))
      if (each->album()->title == title) card = each;
    if (!card) throw std::runtime_error("no card for " + title);
    card->tap();
    settle();
    return top<AlbumDetailPage>(kAlbums);
  }
  std::string message() { return app->messageBar().message(); }
  // Waits up to three seconds, since the message may show only after the press has returned. Tests
  // print message() on failure to tell what stood there instead.
  bool messageIs(const std::string& expected) {
    return waitFor([&] { return message() == expected; }, 3s);
  }

  // Declared before the window so that it is destroyed after it: the widgets in the window were
  // built on this world's services.
  UiWorld world;
  Gtk::Window window;
  // Stays null in tests that put a single page in an OverlayHost, so navigator(), openAlbum() and
  // message() are off limits there.
  HarmoviaApp* app = nullptr;
};

// A tagged track number wins; without one the row shows its place counted from 1. The Loose Ends
// songs keep the default number 0, so row 0 reads "1", while row 0 of Second Half reads its tag
// "5" and not "1".
TEST_F(LibraryPagesTest, AlbumRowsShowTrackNumbersOrTheirPlace) {
  std::vector<Track> songs;
  for (const char* title : {"Ash", "Birch", "Cedar"})
    songs.push_back(song("/m/loose", title, "Fern", "Loose Ends"));
  for (int number : {5, 6, 7})
    songs.push_back(
        song("/m/half", "Part " + std::to_string(number), "Fern", "Second Half", number));
  world.addSongs(std::move(songs));
  show();

  struct Case {
    const char* album;
    std::vector<std::string> numbers;
  };
  for (const Case& c :
       {Case{"Loose Ends", {"1", "2", "3"}}, Case{"Second Half", {"5", "6", "7"}}}) {
    SCOPED_TRACE(c.album);
    auto& page = openAlbum(c.album);
    for (int index = 0; index < 3; ++index) {
      TrackTile* tile = page.list().tile(index);
      ASSERT_NE(tile, nullptr);
      EXPECT_TRUE(isShown(*tile, c.numbers[index])) << "row " << index;
      EXPECT_FALSE(isShown(*tile, "Cover of " + std::string(c.album))) << "numbers, not covers";
    }
    // Takes the detail page off again, so that the next round finds the albums grid on top.
    app->shell().back();
    settle();
  }
}

TEST_F(LibraryPagesTest, QueueMessagesNameTheSongTheAlbumOrTheWholeList) {
  std::vector<Track> songs;
  for (int number = 1; number <= 12; ++number)
    songs.push_back(
        song("/m/twelve", "Tale " + std::to_string(number), "Orla", "Twelve Tales", number));
  songs.push_back(song("/m/other", "Elsewhere", "Pim", "Other"));
  world.addSongs(std::move(songs));
  show();
  world.playLibrary();

  auto& page = openAlbum("Twelve Tales");
  TrackTile* first = page.list().tile(0);
  ASSERT_NE(first, nullptr);
  press(*first, "Add to queue");
  EXPECT_TRUE(messageIs("Added \u201cTale 1\u201d to the queue")) << message();
  // The whole library is already playing, yet upNext counts only what was queued by hand: 1 here,
  // then 1 + 12 = 13 once the album is added.
  EXPECT_EQ(world.engine->upNext.value().size(), 1u);

  press(*allOf<PlayButtonsRow>(page).at(0), "Add to queue");
  EXPECT_TRUE(messageIs("Added Twelve Tales (12 songs) to the queue")) << message();
  EXPECT_EQ(world.engine->upNext.value().size(), 13u);

  // The count now covers the library, 12 + 1 = 13 songs. A list without a name of its own is
  // called "these songs" in the message.
  press(*app, "Songs");
  press(*allOf<PlayButtonsRow>(top<SongsPage>(kSongs)).at(0), "Add to queue");
  EXPECT_TRUE(messageIs("Added these songs (13 songs) to the queue")) << message();
}

TEST_F(LibraryPagesTest, DurationsReadAsMinutesOrHours) {
  // 187 s is 3 × 60 + 7, so "3:07"; 3729 s is 3600 + 2 × 60 + 9, so the minutes gain a leading
  // zero behind the hour. A negative length is shown as zero.
  for (auto [seconds, text] : std::vector<std::pair<int, std::string>>{
           {0, "0:00"}, {187, "3:07"}, {3729, "1:02:09"}, {-5, "0:00"}})
    EXPECT_EQ(formatDuration(std::chrono::seconds(seconds)), text) << seconds;

  // The third song has length 0, which a row treats as unknown and leaves blank, although
  // formatDuration(0) itself gives "0:00".
  world.addSongs({song("/m/d", "Short", "Dee", "Lengths", 1, {}, 187),
                  song("/m/d", "Long", "Dee", "Lengths", 2, {}, 3729),
                  song("/m/d", "Unknown", "Dee", "Lengths", 3, {}, 0)});
  show();
  auto& list = openAlbum("Lengths").list();
  EXPECT_TRUE(isShown(*list.tile(0), "3:07"));
  EXPECT_TRUE(isShown(*list.tile(1), "1:02:09"));
  EXPECT_FALSE(isShown(*list.tile(2), "0:00")) << "an unknown length shows nothing";

  // A screen reader hears a button with all the row shows.
  EXPECT_EQ(list.tile(0)->get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
  // Number, title, artist with album, and length are joined by commas. A missing length drops its
  // part together with the comma, as the third row shows.
  EXPECT_EQ(accessibleName(*list.tile(0)), "1, Short, Dee \u2013 Lengths, 3:07");
  EXPECT_EQ(accessibleName(*list.tile(2)), "3, Unknown, Dee \u2013 Lengths");
}

TEST_F(LibraryPagesTest, ASongFromOutsideTheMusicFoldersIsMarkedWithWhereItLives) {
  // Both songs have track number 1 and the same length; the web scheme at the start of the second
  // folder is what earns its row the mark.
  world.addSongs({song("/m/d", "Here", "Dee", "Home", 1, {}, 187),
                  song("https://radio.example/d", "There", "Dee", "Away", 1, {}, 187)});
  show();
  auto& home = openAlbum("Home").list();
  EXPECT_FALSE(isShown(*home.tile(0), "From the web"));
  EXPECT_EQ(accessibleName(*home.tile(0)), "1, Here, Dee \u2013 Home, 3:07");
  app->shell().back();
  settle();
  auto& away = openAlbum("Away").list();
  EXPECT_TRUE(isShown(*away.tile(0), "From the web"));
  // In the spoken name the mark comes after the album and before the length.
  EXPECT_EQ(accessibleName(*away.tile(0)), "1, There, Dee \u2013 Away, From the web, 3:07");
}

TEST_F(LibraryPagesTest, AlbumPageHasItsSideColumnOnlyFrom700PixelsWide) {
  world.addSongs({song("/m/w", "One", "Wren", "Wide Open", 1, 2004)});
  // The page is hosted alone rather than inside the app, so the window's width is the page's width
  // and the 700 pixel limit can be tested exactly.
  auto* page = Gtk::make_managed<AlbumDetailPage>(*world.services, album("Wide Open"));
  auto* host = Gtk::make_managed<OverlayHost>();
  host->add(*page);
  host->show_all();
  showIn(window, *host, 690, 600);
  EXPECT_FALSE(page->sideColumn().get_mapped());
  EXPECT_TRUE(page->list().tile(0)->get_mapped());

  // Starting from 690, the widths cross the limit upwards, downwards by a single pixel, and
  // upwards again, so the column must be able to both appear and go away. The last width has to be
  // a wide one, because the checks after the loop read the column's text.
  for (auto [width, side] :
       std::vector<std::pair<int, bool>>{{700, true}, {699, false}, {1200, true}}) {
    window.resize(width, 600);
    // A resize is only a request; checking before the new width is allocated would judge the old
    // layout.
    ASSERT_TRUE(waitFor([&] { return window.get_allocated_width() == width; }));
    settle();
    EXPECT_EQ(page->sideColumn().get_mapped(), side) << width;
  }
  EXPECT_TRUE(isShown(page->sideColumn(), "2004"));
  EXPECT_TRUE(isShown(page->sideColumn(), "Wren"));
}

TEST_F(LibraryPagesTest, ArtistPageListsDatedAlbumsFirstThenUndatedByTitle) {
  // Dated albums go by year, Mid (1999) before Zeta (2001). Undated ones follow by title
  // regardless of case: comparing bytes would put "Beta" before "alpha". Nova has 1 + 1 + 1 + 2 =
  // 5 songs on four albums, and Other's 1990 album must not appear.
  world.addSongs({song("/m/z", "Z1", "Nova", "Zeta", 1, 2001), song("/m/a", "A1", "Nova", "alpha"),
                  song("/m/m", "M1", "Nova", "Mid", 1, 1999), song("/m/b", "B1", "Nova", "Beta"),
                  song("/m/b", "B2", "Nova", "Beta"),
                  song("/m/x", "X1", "Other", "Else", 1, 1990)});
  auto* page = Gtk::make_managed<ArtistDetailPage>(*world.services, "Nova");
  auto* host = Gtk::make_managed<OverlayHost>();
  host->add(*page);
  host->show_all();
  showIn(window, *host, 1280, 720);

  std::vector<std::string> titles;
  // Only items that have a widget are listed here, so the window must be tall enough for all four
  // cards.
  for (auto& [index, widget] : page->content().madeItems())
    titles.push_back(dynamic_cast<AlbumCard&>(*widget).album()->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Mid", "Zeta", "alpha", "Beta"}));
  EXPECT_TRUE(isShown(*page, "4 albums \u00b7 5 songs"));
  EXPECT_TRUE(isShown(*page, "1999 \u00b7 1 song"));
  EXPECT_TRUE(isShown(*page, "2 songs")) << "an album without a year shows its count alone";

  // Every song, playing from the tapped one with the shuffle flag in effect.
  page->showSongs(true);
  settle();
  // Turned on before the tap, so the check on session.shuffle proves that starting from a row
  // keeps the flag.
  world.engine->toggleShuffle();
  ASSERT_TRUE(world.engine->shuffled.value());
  auto* third = dynamic_cast<TrackTile*>(page->content().itemWidget(2));
  ASSERT_NE(third, nullptr);
  third->tap();
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == third->track(); }));
  const auto session = world.engine->savedSession();
  // The saved tracks stay in the library's order for the artist even while shuffle is on.
  EXPECT_EQ(session.tracks, world.library->tracksByArtist("Nova"));
  EXPECT_TRUE(session.shuffle);
}

TEST_F(LibraryPagesTest, ChangingTheArtistOrderStoresItAndStartsFromTheTop) {
  std::vector<Track> songs;
  // Artists 100 to 129 get 1 to 5 songs each: Artist 100 has one, Artist 104 has five. The two
  // orders therefore begin with different artists, and three-digit numbers sort alike as text and
  // as numbers.
  for (int artist = 0; artist < 30; ++artist)
    for (int count = 0; count <= artist % 5; ++count) {
      const std::string name = "Artist " + std::to_string(100 + artist);
      songs.push_back(song("/m/" + name, name + " song " + std::to_string(count), name, "Works"));
    }
  world.addSongs(std::move(songs));
  std::vector<bool> stored;
  world.services->artistsAlphabetical = [] { return false; };
  world.services->setArtistsAlphabetical = [&stored](bool on) { return record(stored, on); };
  show();
  press(*app, "Artists");
  auto& page = top<ArtistsPage>(kArtists);
  ASSERT_FALSE(page.alphabetical());
  const auto index = world.library->index();
  // Six artists tie at five songs, so the expected first row is read from the index instead of
  // being written out.
  const std::string most = index->artistsBySongs().front();
  EXPECT_EQ(accessibleName(*page.list().itemWidget(0)),
            most + ", " + songCount(index->tracksByArtist(most).size()));

  // Scrolls to the last of the 30 rows first; from an unscrolled list, the check for position 0
  // after the change would prove nothing.
  ASSERT_NE(page.list().reveal(29), nullptr);
  settle();
  ASSERT_GT(page.list().get_vadjustment()->get_value(), 0);
  // The button is labelled with the order in effect, so pressing "most songs" switches to
  // alphabetical and the label changes with it.
  press(page, ArtistsPage::kMostSongs);

  // Comparing the whole vector also proves that the choice was stored exactly once.
  EXPECT_EQ(stored, std::vector<bool>{true});
  EXPECT_TRUE(page.alphabetical());
  EXPECT_TRUE(isShown(page, ArtistsPage::kAlphabetical));
  EXPECT_EQ(page.list().get_vadjustment()->get_value(), 0);
  ASSERT_NE(page.list().itemWidget(0), nullptr);
  EXPECT_EQ(accessibleName(*page.list().itemWidget(0)), "Artist 100, 1 song");
  EXPECT_TRUE(page.list().itemWidget(0)->get_mapped());
}

TEST_F(LibraryPagesTest, ListPagesShowTheEmptyLibraryUntilSongsArrive) {
  show();
  // A lambda, so that each call looks the pages up afresh and throws if a destination has
  // something else on top.
  auto pages = [&] {
    return std::vector<std::pair<const char*, LibraryPage*>>{
        {"Artists", &top<ArtistsPage>(kArtists)},
        {"Albums", &top<AlbumsPage>(kAlbums)},
        {"Genres", &top<GenresPage>(kGenres)},
        {"Songs", &top<SongsPage>(kSongs)}};
  };
  for (auto [rail, page] : pages()) {
    press(*app, rail);
    EXPECT_TRUE(page->showsEmptyLibrary()) << rail;
    EXPECT_TRUE(isShown(*page, "Rescan")) << rail;
  }
  // The songs arrive while the pages already exist, so the pages have to leave their empty state
  // without the app being rebuilt.
  world.addFixtureSongs(16, false);
  for (auto [rail, page] : pages()) {
    press(*app, rail);
    EXPECT_FALSE(page->showsEmptyLibrary()) << rail;
  }
  // A genre opens its songs, not numbered, on the genres destination.
  const std::string genre = world.library->index()->genres().front();
  press(*app, "Genres");
  // The row is found by its accessible name, the genre followed by its song count.
  const std::string rowName = genre + ", " + songCount(world.library->tracksByGenre(genre).size());
  auto* row = dynamic_cast<TapTarget*>(&shown(top<GenresPage>(kGenres), rowName));
  ASSERT_NE(row, nullptr);
  row->tap();
  settle();
  auto& genrePage = top<GenrePage>(kGenres);
  EXPECT_EQ(*genrePage.list().tracks(), world.library->tracksByGenre(genre));
  // Unlike on an album page, the rows carry no number at all, not even their place.
  EXPECT_EQ(genrePage.list().tile(0)->number(), std::nullopt);
}

TEST_F(LibraryPagesTest, LongSongListMakesOnlyTheRowsInViewAndPlaysFromTheTappedOne) {
  world.addFixtureSongs(3000, false);
  show();
  press(*app, "Songs");
  auto& list = top<SongsPage>(kSongs).list();
  EXPECT_EQ(list.count(), 3000);
  // The bound is loose on purpose: it leaves room for some rows beyond the view but fails if rows
  // are made for the whole list.
  EXPECT_LT(list.madeItems().size(), 40u);

  // A real click on the second row plays the whole list from it.
  TrackTile* second = list.tile(1);
  ASSERT_NE(second, nullptr);
  // Sends a press and a release at a point inside the row, so GTK's event handling is tested too,
  // which a direct tap() would skip.
  sendButton(*second, GDK_BUTTON_PRESS, 200, 20);
  sendButton(*second, GDK_BUTTON_RELEASE, 200, 20);
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == second->track(); }));
  EXPECT_EQ(world.engine->savedSession().tracks.size(), 3000u);
  settle();
  EXPECT_TRUE(second->isCurrent());
  EXPECT_FALSE(list.tile(0)->isCurrent());

  // Scrolling to the end lets the early rows go, so `second` must not be used from here on.
  ASSERT_NE(list.reveal(2999), nullptr);
  settle();
  TrackTile* last = list.tile(2999);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->get_mapped());
  EXPECT_EQ(last->track(), world.library->index()->songs().back());
  EXPECT_EQ(list.tile(1), nullptr) << "rows far out of view are let go";
  EXPECT_LT(list.madeItems().size(), 40u);
}

TEST_F(LibraryPagesTest, CurrentSongShowsTheEqualiserInPlaceOfItsNumber) {
  world.addFixtureSongs(8, false);
  show();
  world.playLibrary();
  // Holds its own reference to the song, to compare each row against.
  const TrackRef playing = world.engine->nowPlaying.value();
  auto& page = openAlbum(playing->album());
  for (int index = 0; index < 8; ++index) {
    TrackTile* tile = page.list().tile(index);
    ASSERT_NE(tile, nullptr);
    const bool current = tile->track() == playing;
    EXPECT_EQ(tile->isCurrent(), current) << index;
    // Exactly one of the two holds for a row: it is the current song, or its number is visible.
    // Reading *number() relies on album rows being numbered.
    EXPECT_EQ(isShown(*tile, std::to_string(*tile->number())), !current) << index;
  }
}

TEST_F(LibraryPagesTest, LongPressOnAnAlbumOffersPlayShuffleAndQueue) {
  world.addFixtureSongs(16, false);
  show();
  press(*app, "Albums");
  auto cards = allOf<AlbumCard>(top<AlbumsPage>(kAlbums));
  ASSERT_FALSE(cards.empty());
  AlbumCard* card = cards.front();
  card->longPress();
  settle();
  BottomSheet* sheet = app->topSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(isShown(*sheet, card->album()->title));
  EXPECT_TRUE(isShown(*sheet, "Play"));
  EXPECT_TRUE(isShown(*sheet, "Add to queue"));
  press(*sheet, "Shuffle");
  // Choosing an action also closes the sheet; playback may start later, so each is waited for
  // separately.
  ASSERT_TRUE(waitFor([&] { return app->topSheet() == nullptr; }));
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != nullptr; }));
  const auto session = world.engine->savedSession();
  // Shuffle is recorded as a flag, while the saved tracks keep the album's order.
  EXPECT_EQ(session.tracks, card->album()->tracks);
  EXPECT_TRUE(session.shuffle);
}

}  // namespace
}  // namespace hv::test

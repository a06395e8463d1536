/*
 * Tests the now-playing page and its up-next sheet by driving real widgets and comparing what they
 * show with the state of the playback engine. Plain tests call the functions for geometry, row
 * fitting and chips with fixed inputs; fixture tests fill a world with songs and show the page in
 * a window. The engine and the page finish their work later than the call that starts it, so the
 * tests wait for a condition with waitFor, or call settle, before they read what is shown. Many
 * buttons are looked up by name, which ties a press to the label expected at that moment.
 */
#include <atkmm/stateset.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "app/ui/dialogs/web_address_dialog.h"
#include "app/ui/library/empty_library.h"
#include "app/ui/now_playing/nothing_playing.h"
#include "app/ui/now_playing/now_playing_page.h"
#include "app/ui/now_playing/track_info.h"
#include "app/ui/now_playing/transport_controls.h"
#include "app/ui/now_playing/up_next_sheet.h"
#include "app/ui/theme.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/overlay_host.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Takes the songs by value, so the coroutine keeps its own list while it is suspended. `done` is a
// reference and must outlive the coroutine; the tests declare their flag before the handle, so the
// flag is destroyed after it.
Task<void> queue(HarmoviaAudioHandler& engine, std::vector<TrackRef> songs, bool& done) {
  co_await engine.addToQueue(std::move(songs));
  done = true;
}

// Sets up no page by itself: each test fills the world and calls show() when it wants the page, so
// songs can be there before the page or come after it.
class NowPlayingTest : public ::testing::Test {
 protected:
  // The widgets are managed, so their containers own them and the raw pointers are good only while
  // the window stands. The page sits inside the host because sheets and the message bar are shown
  // by the host.
  void show(int width = 1280, int height = 720) {
    installTheme(Gdk::Screen::get_default());
    host = Gtk::make_managed<OverlayHost>();
    host->get_style_context()->add_class("harmovia");
    page = Gtk::make_managed<NowPlayingPage>(*world.services);
    host->add(*page);
    host->show();
    showIn(window, *host, width, height);
  }
  void playOne(Track::Fields fields) {
    world.addSongs({Track(std::move(fields))});
    world.playLibrary();
    settle();
  }

  /// The colour the window is drawn with at (x, y) in `widget`, as "#rrggbb".
  std::string shownColour(Gtk::Widget& widget, int x, int y) {
    int wx = 0, wy = 0;
    // (x, y) must lie inside the window once translated, as the result is used directly as an
    // index into the picture.
    widget.translate_coordinates(window, x, y, wx, wy);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(),
                                               window.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    // Draws the whole window, so what lies above `widget` is in the picture too; drawing only
    // `widget` would miss the overlaps the tests look for.
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
    surface->flush();
    const auto* row = surface->get_data() + wy * surface->get_stride();
    // An RGB24 pixel is a 32-bit number in native byte order with its top 8 bits unused, which the
    // mask below removes. "#", six digits and the final zero fill the 8 characters.
    const auto pixel = reinterpret_cast<const std::uint32_t*>(row)[wx];
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", pixel & 0xFFFFFFu);
    return text;
  }

  // Declared before the window, so it is destroyed after it: the page in the window uses the
  // world's services.
  UiWorld world;
  Gtk::Window window;
  OverlayHost* host = nullptr;
  NowPlayingPage* page = nullptr;
};

// The expected sides fit 42% of the width in landscape and 45% of the height in portrait, cut to
// whole pixels and held to the shorter side less two 24-pixel margins. For 1280 × 720, 0.42 × 1280
// = 537.6 gives 537, below 720 - 48 = 672; for 2000 × 700, 840 is held to 652.
TEST(NowPlayingGeometry, CoverSideFollowsTheSpace) {
  struct Case {
    int width, height;
    bool landscape;
    int side;
  };
  const Case cases[] = {
      {1200, 700, true, 504},   // min(652, 504)
      {700, 1200, false, 540},  // min(652, 540)
      {1280, 720, true, 537},   // min(672, 537)
      {770, 700, false, 315},   // 770 is not more than 1.1 × 700
      {2000, 700, true, 652},   // the height limits
  };
  for (const auto& c : cases) {
    const auto geometry = nowPlayingGeometry(c.width, c.height, 150);
    EXPECT_EQ(geometry.landscape, c.landscape) << c.width << "x" << c.height;
    EXPECT_EQ(geometry.coverSide, c.side) << c.width << "x" << c.height;
  }
  const auto wide = nowPlayingGeometry(1200, 700, 150);
  EXPECT_EQ(wide.info.get_x(), 24 + 504 + 32);
  EXPECT_EQ(wide.info.get_x() + wide.info.get_width(), 1200 - 24 - 48);
  const auto tall = nowPlayingGeometry(700, 1200, 150);
  EXPECT_EQ(tall.info.get_y(), 24 + 540 + 24);
  EXPECT_EQ(tall.controls.get_y() + tall.controls.get_height(), 1200 - 24);
}

// The expected numbers fit six controls with five gaps, two of the controls 48 pixels wide. At
// 436, 88 + 2 × 56 + 100 + 2 × 48 = 396 leaves 40, five gaps of 8. One pixel less would push the
// gaps below 8, so play and skip shrink to 72 and 52: 435 - 372 = 63, and 63 / 5 gives 12.
TEST(TransportFit, TheRowKeepsItsControlsApartAndPlayAt64UntilItCannot) {
  // The fade button: 100 pixels with its icon, 72 without.
  const auto fade = [](bool withIcon) { return withIcon ? 100 : 72; };
  struct Case {
    int width;
    TransportFit fit;
  };
  const Case cases[] = {
      {700, {.spacing = 16, .playPause = 88, .skip = 56, .fadeIcon = true}},
      {436, {.spacing = 8, .playPause = 88, .skip = 56, .fadeIcon = true}},
      {435, {.spacing = 12, .playPause = 72, .skip = 52, .fadeIcon = true}},
      {412, {.spacing = 8, .playPause = 72, .skip = 52, .fadeIcon = true}},
      {396, {.spacing = 8, .playPause = 64, .skip = 48, .fadeIcon = true}},
      {395, {.spacing = 13, .playPause = 64, .skip = 48, .fadeIcon = false}},
      {368, {.spacing = 8, .playPause = 64, .skip = 48, .fadeIcon = false}},
      // Only a row narrower than any the layout gives lets play and the spacing go.
      {340, {.spacing = 5, .playPause = 48, .skip = 48, .fadeIcon = false}},
      {320, {.spacing = 1, .playPause = 48, .skip = 48, .fadeIcon = false}},
      // Narrower than the smallest row: it stays at its smallest, never below 48.
      {200, {.spacing = 0, .playPause = 48, .skip = 48, .fadeIcon = false}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitTransport(c.width, fade), c.fit) << c.width;
}

TEST_F(NowPlayingTest, TheCoverTakesItsSideFromTheWindow) {
  world.addFixtureSongs(8);
  world.playLibrary();
  show(1200, 700);
  EXPECT_TRUE(page->showsSong());
  EXPECT_EQ(page->cover().get_allocated_width(), 504);
  EXPECT_EQ(page->cover().get_allocated_height(), 504);
  ASSERT_TRUE(waitFor([&] { return page->cover().showsPicture(); }));

  // The window system answers a resize later, so the height is waited for before the new layout is
  // read.
  window.resize(700, 1200);
  ASSERT_TRUE(waitFor([&] { return window.get_allocated_height() == 1200; }));
  settle();
  EXPECT_EQ(page->cover().get_allocated_width(), 540);
  EXPECT_FALSE(page->layout().geometry().landscape);
  // Everything stays inside the page.
  const auto controls = page->controls().get_allocation();
  EXPECT_LE(controls.get_y() + controls.get_height(), 1200);
}

// Starts from 6 seconds and goes round through 9, 12 and 0 to 3. Each press looks the button up by
// its present label, so it needs the label that the press before it set.
TEST_F(NowPlayingTest, TheFadeButtonCyclesTheCrossfadeLength) {
  world.addFixtureSongs(2);
  world.playLibrary();
  show();
  ASSERT_EQ(world.engine->crossfadeSeconds.value(), 6);
  EXPECT_TRUE(isShown(*page, "Fade 6s"));
  // The button keeps its width whatever it says, so the row never shifts.
  const int width = page->controls().fade().get_allocated_width();
  press(*page, "Fade 6s");
  press(*page, "Fade 9s");
  EXPECT_EQ(page->controls().fade().get_allocated_width(), width) << "Fade 12s";
  press(*page, "Fade 12s");
  EXPECT_EQ(page->controls().fadeText().get_text(), "Fade off");
  EXPECT_EQ(page->controls().fade().get_allocated_width(), width) << "Fade off";
  press(*page, "Fade off");
  EXPECT_EQ(world.crossfadeWrites, (std::vector<int>{9, 12, 0, 3}));
  EXPECT_EQ(page->controls().fadeText().get_text(), "Fade 3s");

  // The next step is the next multiple of 3 above the present value; 12 and the out-of-range 20
  // turn to off. A value between steps moves up to the nearest one, as 7 does to 9.
  const std::pair<int, int> steps[] = {{0, 3}, {3, 6}, {6, 9}, {7, 9}, {9, 12}, {12, 0}, {20, 0}};
  for (auto [from, to] : steps) EXPECT_EQ(nextCrossfadeSeconds(from), to) << from;
}

// Compares whole lists, so the order counts too: genre, release year, release title, tags.
TEST(SongChips, OnlyTheChipsThatApply) {
  auto song = [](std::string genre, std::optional<int> year, std::string album) {
    Track::Fields fields;
    fields.path = "/m/1.mp3";
    fields.genre = std::move(genre);
    fields.year = year;
    fields.album = std::move(album);
    return Track(std::move(fields));
  };
  SongDetails details;
  details.releaseDate = "1987-05-04";
  details.releaseTitle = "Night Motorway (Deluxe)";
  details.tags = {"synthpop", "80s"};
  SongDetails sameAlbum;
  sameAlbum.releaseTitle = "NIGHT MOTORWAY";
  sameAlbum.releaseDate = "19";

  using Chips = std::vector<std::string>;
  EXPECT_EQ(songChips(song("Unknown Genre", {}, "Night Motorway"), std::nullopt), Chips{});
  EXPECT_EQ(songChips(song("Synthpop", {}, "Night Motorway"), std::nullopt), Chips{"Synthpop"});
  // With no year of its own the song gets the release's; the tag "synthpop" stays although the
  // genre chip says the same in another case.
  EXPECT_EQ(songChips(song("Synthpop", {}, "Night Motorway"), details),
            (Chips{"Synthpop", "Released 1987", "On \u201cNight Motorway (Deluxe)\u201d",
                   "synthpop", "80s"}));
  // The song's own year and an equal album title each drop their chip, and the placeholder genre
  // gives none.
  EXPECT_EQ(songChips(song("Unknown Genre", 1990, "Night Motorway (Deluxe)"), details),
            (Chips{"synthpop", "80s"}));
  // Titles are compared without regard to case, and a date as short as "19" holds no full year, so
  // nothing is left to show.
  EXPECT_EQ(songChips(song("Unknown Genre", {}, "Night Motorway"), sameAlbum), Chips{});

  // Where the song lives comes first, for all but the music folders.
  const auto from = [&](const std::string& path) {
    Track::Fields fields;
    fields.path = path;
    fields.genre = "Synthpop";
    return songChips(Track(std::move(fields)), std::nullopt);
  };
  EXPECT_EQ(from("/music/a.mp3"), Chips{"Synthpop"});
  EXPECT_EQ(from("https://radio.example/a.mp3"), (Chips{"From the web", "Synthpop"}));
  EXPECT_EQ(from("sftp://pi@host/a.mp3"), (Chips{"Over SSH", "Synthpop"}));
  EXPECT_EQ(from("hvlk://study/a.mp3"), (Chips{"From a music server", "Synthpop"}));
}

TEST_F(NowPlayingTest, TheDetailsShowTitleArtistAlbumHoldAndChips) {
  auto fields = UiWorld::songFields(0);
  fields.genre = "Unknown Genre";
  fields.year = 1999;
  playOne(fields);
  show();
  TrackInfo& info = page->info();
  EXPECT_EQ(info.title().get_text(), fields.title);
  EXPECT_EQ(info.subtitle().get_text(), fields.artist);
  EXPECT_EQ(info.album().get_text(), fields.album + " (1999)");
  EXPECT_FALSE(info.chipBox().get_mapped()) << "no chips for Unknown Genre without details";
  EXPECT_FALSE(info.holdRow().get_mapped());

  // One chip is expected although two facts are given: the song has its own year, 1999, which
  // keeps "Released 1987" out.
  world.pictures.songDetails = SongDetails{.releaseTitle = "Elsewhere", .releaseDate = "1987"};
  world.engine->onlineInfo.set(someOnlineInfo());
  world.engine->holdMessage.set(std::string(HarmoviaAudioHandler::kHoldMessage));
  settle();
  EXPECT_EQ(info.chips(), std::vector<std::string>{"On \u201cElsewhere\u201d"});
  EXPECT_TRUE(isShown(info, "On \u201cElsewhere\u201d"));
  EXPECT_TRUE(info.holdRow().get_mapped());
  EXPECT_EQ(info.holdText().get_text(), HarmoviaAudioHandler::kHoldMessage);
}

TEST_F(NowPlayingTest, ALiveStationShowsItsAnnouncedTitleAndElapsedTime) {
  auto fields = UiWorld::songFields(1);
  fields.title = "Radio Coastline";
  fields.live = true;
  fields.durationMs = 0;
  playOne(fields);
  show();
  // Once the stream announces a title, that takes the title line and the station's name moves to
  // the line below.
  world.engine->streamTitle.set(std::string("Aster Bloom \u2013 Paper Suns"));
  settle();
  EXPECT_EQ(page->info().title().get_text(), "Aster Bloom \u2013 Paper Suns");
  EXPECT_EQ(page->info().subtitle().get_text(), "Radio Coastline");
  EXPECT_TRUE(page->seekBar().liveText().get_mapped());
  EXPECT_FALSE(page->seekBar().slider().get_mapped());
  // The elapsed time is running, so only its start is compared; "Live  0:0" matches 0:00 to 0:09.
  EXPECT_TRUE(std::string(page->seekBar().liveText().get_text()).starts_with("Live  0:0"));
}

TEST_F(NowPlayingTest, ASongOfUnknownLengthHasASliderOfOneMillisecond) {
  auto fields = UiWorld::songFields(2);
  fields.durationMs = 0;
  // Both sources of a length are emptied: the song says 0 and the player is scripted to report
  // none.
  world.players.scripts[fields.path] = LoadScript{.duration = std::nullopt};
  playOne(fields);
  show();
  ASSERT_TRUE(waitFor([&] { return world.engine->position.value() > 0ms; }));
  settle();
  // The slider counts in milliseconds. An upper bound of 1 keeps its range from being empty, and
  // the position, already past 0, is held to that 1.
  auto range = page->seekBar().slider().get_adjustment();
  EXPECT_EQ(range->get_upper(), 1);
  EXPECT_EQ(range->get_value(), 1);
  EXPECT_EQ(page->seekBar().elapsed().get_text(), "0:00");
  EXPECT_EQ(page->seekBar().remaining().get_text(), "-0:00");
}

TEST_F(NowPlayingTest, DraggingTheSeekBarSeeksOnlyOnRelease) {
  world.addFixtureSongs(2);
  world.playLibrary();
  show();
  Gtk::Scale& slider = page->seekBar().slider();
  ASSERT_TRUE(slider.get_mapped());
  const double y = slider.get_allocated_height() / 2.0;

  sendButton(slider, GDK_BUTTON_PRESS, 12, y);
  sendButton(slider, GDK_MOTION_NOTIFY, slider.get_allocated_width() * 0.3, y);
  settle();
  // The drag ends exactly at 1:30.
  slider.set_value(90'000);
  settle();
  EXPECT_EQ(page->seekBar().elapsed().get_text(), "1:30");
  // The song is 4:00 long: 240 s less 90 s leaves 2:30.
  EXPECT_EQ(page->seekBar().remaining().get_text(), "-2:30");
  EXPECT_LT(world.heard().position(), 10s) << "no seek before the release";

  // The engine's position moves on meanwhile; the slider holds what is dragged.
  settle();
  EXPECT_EQ(slider.get_value(), 90'000);

  sendButton(slider, GDK_BUTTON_RELEASE, slider.get_allocated_width() * 0.3, y);
  ASSERT_TRUE(waitFor([&] { return world.heard().position() >= 90s; }));
  // The engine plays on after the seek, so up to two seconds more are allowed.
  EXPECT_LT(world.heard().position(), 92s);
  EXPECT_FALSE(page->seekBar().dragged());
}

TEST_F(NowPlayingTest, TheUpNextSheetListsTheQueueAndClearsIt) {
  world.addFixtureSongs(12);
  world.playLibrary();
  show(1280, 720);
  const auto& songs = world.library->tracks();
  bool queued = false;
  // Songs 8 to 10 lie away from songs[1], which follows in library order, so queued songs and
  // songs playing next cannot be mistaken for each other.
  SpawnHandle queueing = spawn(queue(*world.engine, {songs[8], songs[9], songs[10]}, queued));
  ASSERT_TRUE(waitFor([&] { return queued; }));
  settle();
  EXPECT_TRUE(page->controls().badge().get_mapped());
  EXPECT_EQ(page->controls().badge().get_text(), "3");

  press(*page, upNextName(3));
  BottomSheet* sheet = host->topSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->get_allocated_height(), 540) << "75% of the height";
  // On the display, the sheet lies above its dimmed backdrop, and the message bar above both.
  host->messageBar().show("Added to the queue");
  ASSERT_TRUE(waitFor([&] { return host->messageBar().get_child_revealed(); }));
  settle();
  EXPECT_EQ(shownColour(*sheet, sheet->get_allocated_width() / 2, 48), "#1b2028")
      << "the sheet's own colour";
  // The drag handle stands clear of the sheet's top edge.
  EXPECT_EQ(shownColour(*sheet, sheet->get_allocated_width() / 2, 2), "#1b2028");
  EXPECT_EQ(shownColour(*sheet, sheet->get_allocated_width() / 2, 15), "#4a515c");
  // Inside the bar's rounded box, past its 16-pixel margin.
  Gtk::Widget& bar = *host->messageBar().get_child();
  EXPECT_EQ(shownColour(bar, 24, bar.get_allocated_height() / 2), "#e7e9ed");
  host->messageBar().dismiss();
  EXPECT_EQ(findAll(*sheet, "Remove from queue").size(), 3u);
  EXPECT_TRUE(isShown(*sheet, UpNextList::kThenContinuing));

  press(*sheet, "Clear queue");
  ASSERT_TRUE(waitFor([&] { return findAll(*sheet, "Remove from queue").empty(); }));
  settle();
  EXPECT_FALSE(page->controls().badge().get_mapped());
  EXPECT_TRUE(isShown(*sheet, UpNextList::kNothingQueued));
  EXPECT_TRUE(isShown(*sheet, UpNextList::kPlayingNext));
  EXPECT_FALSE(isShown(*sheet, "Clear queue"));
  EXPECT_FALSE(findAll(*sheet, songs[1]->title() + ", " + songs[1]->artist()).empty());

  // A tap on a song playing next plays it; the list goes on after it.
  const auto ahead = world.engine->upcoming();
  auto* list = allOf<UpNextList>(*sheet).at(0);
  ASSERT_GE(list->comingRows().size(), 3u);
  list->comingRows()[2]->tap();
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == ahead[2]; }));
  // `ahead` was copied before the tap: its entry 2 is now playing, so entry 3 leads.
  EXPECT_EQ(world.engine->upcoming().front(), ahead[3]);
  ASSERT_TRUE(waitFor([&] { return list->comingRows()[0]->song() == ahead[3]; }))
      << "the sheet shows what follows now";

  // Escape-like close from the host: the sheet goes away.
  host->closeTopSheet();
  // With the queue empty the button on the page is itself named "Up next", so one match means the
  // sheet's own are gone.
  ASSERT_TRUE(waitFor(
      [&] { return host->topSheet() == nullptr && findAll(*host, "Up next").size() == 1; }));
}

TEST_F(NowPlayingTest, AHundredThousandQueuedSongsOpenLazilyAndASongChangeMakesNoRow) {
  world.addFixtureSongs(12);
  world.playLibrary();
  show(1280, 720);
  std::vector<TrackRef> many;
  many.reserve(100'000);
  // The details repeat every 48 songs but each path is distinct, so a row showing the wrong song
  // can be told apart.
  for (int index = 0; index < 100'000; ++index) {
    auto fields = UiWorld::songFields(index % 48);
    fields.path = "/queued/" + std::to_string(index) + ".mp3";
    many.push_back(std::make_shared<const Track>(std::move(fields)));
  }
  bool queued = false;
  SpawnHandle queueing = spawn(queue(*world.engine, many, queued));
  ASSERT_TRUE(waitFor([&] { return queued; }, 30s));

  press(*page, upNextName(100'000));
  ASSERT_NE(host->topSheet(), nullptr);
  auto lists = allOf<UpNextList>(*host->topSheet());
  ASSERT_EQ(lists.size(), 1u);
  UpNextList& list = *lists.front();
  EXPECT_EQ(list.count(), 100'000);
  EXPECT_LT(list.madeItems().size(), 40u) << "rows only for what is in view";
  ASSERT_NE(list.queuedRow(0), nullptr);
  EXPECT_EQ(list.queuedRow(0)->song(), many[0]);

  // Copies of the row pointers from before the change. Comparing them afterwards shows whether the
  // rows were kept, not just whether they show the right songs.
  const std::map<int, Gtk::Widget*> rows = list.madeItems();
  const std::vector<UpNextRow*> coming = list.comingRows();
  SpawnHandle skipping = spawn(world.engine->skipToNext(), "next song");
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == many[0]; }));
  // Skipping takes the first queued song out, so the count falls to 99,999 and each row shows the
  // song one place further on: row 5 has many[6].
  ASSERT_TRUE(waitFor([&] { return list.count() == 99'999; }));
  settle();
  EXPECT_EQ(list.madeItems(), rows) << "the same rows, showing the songs that moved up";
  EXPECT_EQ(list.comingRows(), coming);
  EXPECT_EQ(list.queuedRow(0)->song(), many[1]);
  EXPECT_EQ(list.queuedRow(5)->song(), many[6]);
}

// Walks the keyboard path in order: the button, the sheet, a row, its remove button, play, delete,
// close. Each step starts from the focus the step before left, so the steps cannot be reordered.
TEST_F(NowPlayingTest, TheKeyboardReachesUpNextAndItsRows) {
  world.addFixtureSongs(12);
  world.playLibrary();
  show();
  const auto songs = world.library->tracks();
  bool queued = false;
  SpawnHandle queueing = spawn(queue(*world.engine, {songs[8], songs[9], songs[10]}, queued));
  ASSERT_TRUE(waitFor([&] { return queued; }));
  Gtk::Widget& upNext = page->controls().upNext();
  ASSERT_TRUE(keyUntil(window, GDK_KEY_Tab, [&] { return window.get_focus() == &upNext; }));
  sendKey(window, GDK_KEY_Return);
  BottomSheet* sheet = host->topSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(window.get_focus() && window.get_focus()->is_ancestor(*sheet))
      << "the focus went into the sheet";
  EXPECT_EQ(accessibleName(*window.get_focus()), UpNextList::kClose) << "not on Clear queue";

  // Into the queue and down one row; its button is one arrow away.
  auto lists = allOf<UpNextList>(*sheet);
  ASSERT_EQ(lists.size(), 1u);
  UpNextList& list = *lists.front();
  ASSERT_TRUE(waitFor([&] { return list.queuedRow(1) != nullptr; }))
      << "the rows are made once laid out";
  ASSERT_TRUE(keyUntil(
      window, GDK_KEY_Tab, [&] { return window.get_focus() == list.queuedRow(0); }, 5));
  sendKey(window, GDK_KEY_Down);
  ASSERT_EQ(window.get_focus(), list.queuedRow(1));
  sendKey(window, GDK_KEY_Right);
  ASSERT_EQ(window.get_focus(), findAll(*sheet, UpNextRow::kRemove).at(1));
  sendKey(window, GDK_KEY_Left);
  ASSERT_EQ(window.get_focus(), list.queuedRow(1));

  // Enter plays the song now, out of the queue; Delete takes the song moved up out.
  sendKey(window, GDK_KEY_Return);
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == songs[9]; }));
  // songs[9] left the queue as it started playing; songs[8], which stood before it, was not
  // skipped and is still first.
  EXPECT_EQ(world.engine->upNext.value(), (std::vector<TrackRef>{songs[8], songs[10]}));
  // The focus stays on the second row while its song changes. Without this wait Delete could reach
  // the row before it shows songs[10].
  ASSERT_TRUE(waitFor([&] { return list.queuedRow(1)->song() == songs[10]; }));
  sendKey(window, GDK_KEY_Delete);
  ASSERT_TRUE(waitFor([&] { return world.engine->upNext.value().size() == 1; }));
  EXPECT_EQ(world.engine->upNext.value(), (std::vector<TrackRef>{songs[8]}));

  press(*sheet, UpNextList::kClose);
  EXPECT_TRUE(waitFor([&] { return host->topSheet() == nullptr; })) << "Close closed it";
  EXPECT_TRUE(waitFor([&] { return window.get_focus() == &upNext; })) << "the focus came back";
}

TEST_F(NowPlayingTest, RemovingOneQueuedSongKeepsTheOthers) {
  world.addFixtureSongs(12);
  world.playLibrary();
  show();
  const auto songs = world.library->tracks();
  bool queued = false;
  SpawnHandle queueing = spawn(queue(*world.engine, {songs[8], songs[9]}, queued));
  ASSERT_TRUE(waitFor([&] { return queued; }));
  press(*page, upNextName(2));
  BottomSheet* sheet = host->topSheet();
  ASSERT_NE(sheet, nullptr);
  auto removes = findAll(*sheet, "Remove from queue");
  ASSERT_EQ(removes.size(), 2u);
  // A press on the button inside the row is the button's, not a tap on the row.
  const auto playing = world.engine->nowPlaying.value();
  Gtk::Widget& remove = *removes.front();
  const int x = remove.get_allocated_width() / 2, y = remove.get_allocated_height() / 2;
  // Separate press and release events reach the button as a pointer's would, so a row that also
  // reacted would start playing the song.
  sendButton(remove, GDK_BUTTON_PRESS, x, y);
  sendButton(remove, GDK_BUTTON_RELEASE, x, y);
  ASSERT_TRUE(waitFor([&] { return findAll(*sheet, "Remove from queue").size() == 1; }));
  ASSERT_EQ(world.engine->upNext.value().size(), 1u);
  EXPECT_EQ(world.engine->upNext.value().front()->path(), songs[9]->path());
  // Gives a wrongly started song time to show up; checked at once, the comparison could pass too
  // early.
  settle();
  EXPECT_EQ(world.engine->nowPlaying.value(), playing);
}

TEST_F(NowPlayingTest, ScreenReadersHearTheShuffleStateAndTheQueuedCount) {
  world.addFixtureSongs(12);
  world.playLibrary();
  show();
  Gtk::ToggleButton& shuffle = page->controls().shuffle();
  const auto checked = [](Gtk::Widget& widget) {
    return widget.get_accessible()->get_state_set()->contains_state(Atk::STATE_CHECKED);
  };
  EXPECT_EQ(shuffle.get_accessible()->get_role(), Atk::ROLE_TOGGLE_BUTTON);
  EXPECT_FALSE(checked(shuffle));
  // The button's name tells the present state, so the same button is pressed under two names:
  // kShuffleOff while off and kShuffleOn while on.
  press(*page, TransportControls::kShuffleOff);
  ASSERT_TRUE(world.engine->shuffled.value());
  EXPECT_TRUE(checked(shuffle)) << "on is told by the state, not only the colour";
  EXPECT_EQ(accessibleName(shuffle), TransportControls::kShuffleOn);
  press(*page, TransportControls::kShuffleOn);
  EXPECT_FALSE(world.engine->shuffled.value());
  EXPECT_FALSE(checked(shuffle));

  Gtk::Widget& upNext = page->controls().upNext();
  EXPECT_EQ(accessibleName(upNext), "Up next");
  const auto songs = world.library->tracks();
  bool queued = false;
  SpawnHandle queueing = spawn(queue(*world.engine, {songs[8]}, queued));
  ASSERT_TRUE(waitFor([&] { return queued; }));
  EXPECT_EQ(accessibleName(upNext), "Up next: 1 song");
  // Reset, or the wait below would pass on the first call's result.
  queued = false;
  queueing = spawn(queue(*world.engine, {songs[9], songs[10]}, queued));
  ASSERT_TRUE(waitFor([&] { return queued; }));
  // The name counts the whole queue, 1 + 2, and not just the songs added last.
  EXPECT_EQ(accessibleName(upNext), "Up next: 3 songs");
}

TEST_F(NowPlayingTest, NothingPlayingOffersToShuffleTheLibrary) {
  show();
  EXPECT_FALSE(page->showsSong());
  EXPECT_TRUE(isShown(*page, "Rescan")) << "the empty library view";
  EXPECT_TRUE(isShown(*page, EmptyLibrary::kNoMusic));

  world.addFixtureSongs(24);
  settle();
  EXPECT_EQ(page->nothingPlaying().readyLabel().get_text(), "24 songs ready");
  EXPECT_TRUE(page->nothingPlaying().readyLabel().get_mapped());

  press(page->nothingPlaying(), "Play from a web address");
  WebAddressDialog* dialog = nullptr;
  // The dialog is a window of its own and not below the page, so it is looked for among all
  // top-level windows; hidden ones do not count.
  for (auto* open : Gtk::Window::list_toplevels())
    if (auto* found = dynamic_cast<WebAddressDialog*>(open); found && found->get_visible())
      dialog = found;
  ASSERT_NE(dialog, nullptr) << "the web address dialog did not open";
  EXPECT_EQ(dialog->get_transient_for(), &window);
  dialog->close();
  settle();

  press(*page, "Shuffle all");
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != nullptr; }));
  settle();
  EXPECT_TRUE(world.engine->shuffled.value());
  EXPECT_TRUE(page->showsSong());
  EXPECT_TRUE(isShown(*page, TransportControls::kShuffleOn));
}

TEST_F(NowPlayingTest, TransportButtonsDriveTheEngine) {
  world.addFixtureSongs(8);
  world.playLibrary();
  show();
  const TrackRef first = world.engine->nowPlaying.value();
  press(*page, "Pause");
  ASSERT_TRUE(waitFor([&] { return !world.engine->mediaSession.playbackState.value().playing; }));
  // Lets the page follow the engine, so that a button named "Play" is there for the next press.
  settle();
  press(*page, "Play");
  ASSERT_TRUE(waitFor([&] { return world.engine->mediaSession.playbackState.value().playing; }));
  press(*page, "Next song");
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != first; }));
  settle();
  EXPECT_EQ(page->info().title().get_text(), world.engine->nowPlaying.value()->title());
  press(*page, TransportControls::kShuffleOff);
  EXPECT_TRUE(world.engine->shuffled.value());
}

}  // namespace
}  // namespace hv::test

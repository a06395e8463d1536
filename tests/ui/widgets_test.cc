/*
 * Puts covers, artist avatars, a lazy list, a message bar and the play/pause button into a real
 * GTK window and checks what each shows, along with the picture cache and the text helpers beside
 * them. A widget test makes its widget over the fixture's services, turns the main loop with
 * `waitFor` or `settle`, then compares the widget's state with the lookups `ScriptedPictures`
 * recorded. Time is real here, so checks that nothing was asked yet count only when the clock
 * shows the test ran fast enough.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/play_options.h"
#include "app/ui/now_playing/nothing_playing.h"
#include "app/ui/shell/mini_player.h"
#include "app/ui/widgets/artist_avatar.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/duration_text.h"
#include "app/ui/widgets/message_bar.h"
#include "app/ui/widgets/picture_decoder.h"
#include "app/ui/widgets/play_pause_button.h"
#include "tests/ui/ui_driver.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// One window with one vertical box, which tests fill with as many widgets as they need. Widgets
// from `make_managed` belong to the box once packed, while the pictures, library and engine they
// read stay in `world`.
class WidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override { window.set_decorated(false); }

  TrackRef song(int index) { return std::make_shared<const Track>(UiWorld::songFields(index)); }
  // The window opens for the first widget only; later ones join the box already on screen. The
  // final `settle` leaves the widget laid out before the test looks at it.
  void showRow(Gtk::Widget& widget) {
    box.pack_start(widget, Gtk::PACK_SHRINK);
    widget.show();
    if (!window.get_visible()) showIn(window, box, 400, 300);
    settle();
  }

  // Declared first so that it is destroyed last: the widgets in `box` hold references into it.
  UiWorld world;
  Gtk::Window window;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
};

// A row's cover pauses 350 ms before asking, so fast scrolling costs no lookups. Songs 0 and 8
// must have different album keys for the recorded lookup to tell which row asked.
TEST_F(WidgetsTest, ARowCoverWaitsBeforeLookingUpAndForgetsWhenItLeaves) {
  const TrackRef passing = song(0), staying = song(8);
  world.pictures.foundCovers[staying->albumKey()] = world.drawCover("found", "Coastline", 1);
  showIn(window, box, 400, 300);

  // Rows that scroll past within 350 ms ask for nothing.
  const auto start = std::chrono::steady_clock::now();
  auto* flying = Gtk::make_managed<CoverArt>(world.pictures, passing, 48, 8, false);
  box.pack_start(*flying, Gtk::PACK_SHRINK);
  flying->show();
  ASSERT_TRUE(waitFor([&] { return flying->get_mapped(); }));
  // The box held the only lasting reference to this managed widget, so `flying` must not be used
  // after this.
  box.remove(*flying);
  auto* row = Gtk::make_managed<CoverArt>(world.pictures, staying, 48, 8, false);
  box.pack_start(*row, Gtk::PACK_SHRINK);
  row->show();
  ASSERT_TRUE(waitFor([&] { return row->get_mapped(); }));
  // On a slow machine the second row's pause may have run out by now, so the check is made only
  // under 300 ms, which leaves 50 ms to spare.
  if (std::chrono::steady_clock::now() - start < 300ms) {
    EXPECT_TRUE(world.pictures.coverLookups.empty()) << "no lookup before 350 ms";
  }

  ASSERT_TRUE(waitFor([&] { return row->showsPicture(); }));
  // Comparing the whole list proves two things: the staying row asked once, and the row that left
  // never asked, even after its pause would have ended.
  EXPECT_EQ(world.pictures.coverLookups, std::vector<std::string>{staying->albumKey()});
  EXPECT_EQ(row->shownPath(), world.pictures.foundCovers[staying->albumKey()]);
}

TEST_F(WidgetsTest, ALargeCoverLooksUpAtOnceAndSavedCoversShowWithoutALookup) {
  const TrackRef saved = song(0), missing = song(8);
  world.pictures.savedCovers[saved->albumKey()] = world.drawCover("saved", "Night", 0);
  auto* large = Gtk::make_managed<CoverArt>(world.pictures, missing, 200, 16, true);
  showRow(*large);
  // The limit is shorter than the 350 ms pause of a row, so a cover that waited like one would
  // fail here.
  ASSERT_TRUE(waitFor([&] { return !world.pictures.coverLookups.empty(); }, 200ms));

  auto* row = Gtk::make_managed<CoverArt>(world.pictures, saved, 60, 8, false);
  showRow(*row);
  ASSERT_TRUE(waitFor([&] { return row->showsPicture(); }));
  // The single lookup is the large cover's; the saved one was found without asking.
  EXPECT_EQ(world.pictures.coverLookups.size(), 1u);

  // Another song of the same album keeps its cover; another album starts over.
  row->setTrack(song(1));
  // Checked without turning the loop, so the picture may not even blink between songs of one
  // album. For another album the old cover has to go just as promptly, or it would stand beside
  // the wrong song.
  EXPECT_TRUE(row->showsPicture());
  row->setTrack(missing);
  EXPECT_FALSE(row->showsPicture());
  EXPECT_FALSE(row->shownPath());
}

TEST_F(WidgetsTest, ACoverSavedLaterShowsOnTheNotificationAndABrokenFileShowsThePlaceholder) {
  const TrackRef later = song(16), broken = song(24);
  auto* cover = Gtk::make_managed<CoverArt>(world.pictures, later, 64, 8, false);
  showRow(*cover);
  // The map changes silently; the cover looks again only because of the `notify` that follows.
  world.pictures.savedCovers[later->albumKey()] = world.drawCover("later", "Paper Suns", 2);
  world.pictures.covers.notify();
  ASSERT_TRUE(waitFor([&] { return cover->showsPicture(); }));

  const auto junk = world.folder / "junk.jpg";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // cover reads it.
  std::ofstream(junk) << "not an image";
  world.pictures.savedCovers[broken->albumKey()] = junk.string();
  auto* placeholder = Gtk::make_managed<CoverArt>(world.pictures, broken, 64, 8, false);
  showRow(*placeholder);
  // `shownPath` is set even for the broken file, which shows that the cover did pick it;
  // `showsPicture` then stays false because decoding failed.
  ASSERT_TRUE(waitFor([&] { return placeholder->shownPath().has_value(); }));
  settle();
  EXPECT_FALSE(placeholder->showsPicture());
}

// Decoding at every step of a drag would be wasted work, so the old picture stays until the size
// stops changing.
TEST_F(WidgetsTest, AResizedCoverIsDecodedOnceTheSizeSettles) {
  const TrackRef shown = song(0);
  const std::string file = world.drawCover("resized", "Night", 0, 900);
  world.pictures.savedCovers[shown->albumKey()] = file;
  auto* cover = Gtk::make_managed<CoverArt>(world.pictures, shown, 300, 16, true);
  showRow(*cover);
  ASSERT_TRUE(waitFor([&] { return cover->showsPicture(); }));

  // A window being dragged larger: a new side every frame, then a pause.
  const std::size_t before = decodedPictures().decodes();
  // Ten sizes, 310 to 400, each held for about one frame. The condition passed to `waitFor` never
  // holds, which makes it a plain 16 ms run of the loop.
  for (int side = 310; side <= 400; side += 10) {
    cover->setDisplaySize(side);
    waitFor([] { return false; }, 16ms);
    EXPECT_TRUE(cover->showsPicture()) << "the old picture stays meanwhile";
  }
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(decodedPicture(file, 400)); }));
  // Ten sizes cost one decode, the one at 400. The count is compared with `before` because the
  // picture at 300 was already counted.
  EXPECT_EQ(decodedPictures().decodes(), before + 1);
  EXPECT_EQ(cover->pictureSide(), 400);
}

TEST(DecodedPictures, KeptWithinTheirBytesTheLeastRecentGoingFirst) {
  // 100 × 100 RGB: 30,000 bytes each.
  const auto picture = [] { return Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 100, 100); };
  // Three pictures make 90,000 bytes and fit; a fourth would make 120,000, so one has to go.
  DecodedPictures kept(100'000);
  for (const char* path : {"a", "b", "c"}) kept.keep(path, 100, picture());
  EXPECT_EQ(kept.bytes(), 90'000u);
  // Finding a picture also refreshes it: the order from oldest is now b, c, a, so b goes next
  // although a was kept first.
  EXPECT_TRUE(static_cast<bool>(kept.find("a", 100)));  // now the most recent

  kept.keep("d", 100, picture());
  EXPECT_EQ(kept.count(), 3u);
  EXPECT_FALSE(static_cast<bool>(kept.find("b", 100))) << "the least recently used went";
  EXPECT_TRUE(static_cast<bool>(kept.find("a", 100)));
  EXPECT_FALSE(static_cast<bool>(kept.find("a", 64))) << "another size is another picture";

  // One picture larger than the whole bound is not kept, and takes nothing out.
  kept.keep("huge", 400, Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 400, 400));
  // 400 × 400 × 3 is 480,000 bytes. Making room for it would empty the cache and still not be
  // enough.
  EXPECT_FALSE(static_cast<bool>(kept.find("huge", 400)));
  EXPECT_EQ(kept.count(), 3u);
  EXPECT_LE(kept.bytes(), 100'000u);
}

// Tab must not walk through a thousand rows, nor land on one made outside the view, which would
// scroll the list under the user.
TEST_F(WidgetsTest, TabEntersALongListAtItsControlsThenAtTheFirstRowInView) {
  auto* before = Gtk::make_managed<Gtk::Button>("Before");
  auto* grid = Gtk::make_managed<LazyGrid>();
  auto* header = Gtk::make_managed<Gtk::Button>("Play all");
  grid->setHeader(header);
  grid->showList(1000, [](int index, int) {
    return Gtk::make_managed<Gtk::Button>("Row " + std::to_string(index));
  });
  box.pack_start(*before, Gtk::PACK_SHRINK);
  box.pack_start(*grid, Gtk::PACK_EXPAND_WIDGET);
  box.show_all();
  showIn(window, box, 400, 300);
  // Scrolled down a way: the rows half a screen above the view are made too.
  grid->reveal(300);
  settle();
  const double top = grid->get_vadjustment()->get_value();
  // The first made row whose top edge is at or below the top of the view; a row cut off by that
  // edge does not count.
  int firstInView = -1;
  for (const auto& [index, row] : grid->madeItems())
    if (firstInView < 0 && row->get_allocation().get_y() >= top) firstInView = index;
  // Without made rows above the view, the first made row and the first in view would be the same,
  // and the test could not tell them apart.
  ASSERT_GT(firstInView, grid->madeItems().begin()->first) << "rows above the view are made";

  before->grab_focus();
  sendKey(window, GDK_KEY_Tab);
  EXPECT_EQ(window.get_focus(), header);
  sendKey(window, GDK_KEY_Tab);
  EXPECT_EQ(window.get_focus(), grid->itemWidget(firstInView));
  EXPECT_EQ(grid->get_vadjustment()->get_value(), top) << "the list did not move";

  // Shift+Tab from the row goes back to the controls above the list.
  sendKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(window.get_focus(), header);
}

// The accented case shows that a whole character is capitalised, not a byte; a digit stays as it
// is, and a blank name gives a question mark.
TEST(ArtistInitial, FirstLetterOfTheTrimmedNameInUpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "?"}, {"   ", "?"}, {"  bright hollow", "B"}, {"\u00e9lan", "\u00c9"}, {"2Pac", "2"}};
  for (auto [name, initial] : cases) EXPECT_EQ(ArtistAvatar::initialOf(name), initial) << name;
}

TEST_F(WidgetsTest, AnArtistAvatarAsksForAPhotoOnlyWhenNoneWasFetched) {
  world.addFixtureSongs(16, false);
  world.pictures.artistPhotos["Nina Vale"] = world.drawCover("nina", "NV", 3);
  auto* known = Gtk::make_managed<ArtistAvatar>(world.pictures, *world.library, "Nina Vale", 52);
  auto* unknown = Gtk::make_managed<ArtistAvatar>(world.pictures, *world.library, "Nobody", 52);
  showRow(*known);
  showRow(*unknown);
  EXPECT_EQ(known->shownPath(), world.pictures.artistPhotos["Nina Vale"]);
  ASSERT_TRUE(waitFor([&] { return !world.pictures.artistLookups.empty(); }));
  // The known artist's avatar was shown first, so its pause would have ended first; its name
  // missing from the list means it did not ask.
  EXPECT_EQ(world.pictures.artistLookups, std::vector<std::string>{"Nobody"});
  EXPECT_FALSE(unknown->shownPath());
}

// A total of 0 means not known yet, so the text gives the number found, or no number at all before
// the first song.
TEST(Counts, AScanSaysWhatItDoesBeforeItKnowsHowMuch) {
  EXPECT_EQ(scanProgressText(0, 0), "Looking for songs\u2026");
  EXPECT_EQ(scanProgressText(1200, 0), "Looking for songs\u2026 1,200 found");
  EXPECT_EQ(scanProgressText(1234, 15031), "Reading 1,234 of 15,031\u2026");
}

TEST(Counts, OneIsSingularEverythingElsePlural) {
  EXPECT_EQ(songCount(0), "0 songs");
  EXPECT_EQ(songCount(1), "1 song");
  EXPECT_EQ(songCount(2), "2 songs");
  EXPECT_EQ(songCount(15031), "15,031 songs");
  for (const auto& [count, text] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "0"}, {999, "999"}, {1000, "1,000"}, {100000, "100,000"}, {1234567, "1,234,567"}})
    EXPECT_EQ(wholeNumber(count), text);
  EXPECT_EQ(albumCount(1), "1 album");
  EXPECT_EQ(countText(11, "genre", "genres"), "11 genres");
  EXPECT_EQ(NothingPlaying::readyText(1), "1 song ready");
  EXPECT_EQ(queuedMessage("these songs", 21), "Added these songs (21 songs) to the queue");
}

TEST_F(WidgetsTest, AnArtistAvatarThatLeavesTheScreenStartsNoLookup) {
  world.addFixtureSongs(8, false);
  showIn(window, box, 400, 300);
  const auto start = std::chrono::steady_clock::now();
  auto* avatar = Gtk::make_managed<ArtistAvatar>(world.pictures, *world.library, "Nobody", 52);
  box.pack_start(*avatar, Gtk::PACK_SHRINK);
  avatar->show();
  ASSERT_TRUE(waitFor([&] { return avatar->get_mapped(); }));
  avatar->hide();  // scrolled away, or its page left, before the pause ran out
  const bool leftInTime = std::chrono::steady_clock::now() - start < 300ms;
  waitFor([] { return false; }, 550ms);  // past the 350 ms pause
  // If hiding came too late, the lookup may rightly have started, so nothing is claimed in that
  // case.
  if (leftInTime) {
    EXPECT_TRUE(world.pictures.artistLookups.empty());
  }

  // Shown again, the avatar starts its pause afresh and asks; leaving the screen did not cancel
  // the lookup for good.
  avatar->show();
  ASSERT_TRUE(waitFor([&] { return !world.pictures.artistLookups.empty(); }));
  EXPECT_EQ(world.pictures.artistLookups, std::vector<std::string>{"Nobody"});
}

// Parts of a second are cut, not rounded: 59,999 ms reads 0:59. Negative spans read as zero, and
// hours appear from 3,600 s, so 3,662 s is 1:01:02.
TEST(DurationText, MinutesThenHours) {
  const std::pair<Duration, const char*> cases[] = {{0s, "0:00"},       {-5s, "0:00"},
                                                    {59'999ms, "0:59"}, {90s, "1:30"},
                                                    {3599s, "59:59"},   {3600s + 62s, "1:01:02"}};
  for (auto [span, text] : cases) EXPECT_EQ(formatDuration(span), text);
}

// 130 s of 120 s is held at 1. A duration of zero gives 0 instead of a division by zero, and so
// does 900 µs, which would otherwise be held at 1.
TEST(MiniPlayerProgress, PositionOverDurationWithinZeroAndOne) {
  EXPECT_EQ(MiniPlayer::progress(30s, 120s), 0.25);
  EXPECT_EQ(MiniPlayer::progress(130s, 120s), 1.0);
  EXPECT_EQ(MiniPlayer::progress(30s, 0s), 0.0);
  EXPECT_EQ(MiniPlayer::progress(30s, 900us), 0.0);
}

TEST_F(WidgetsTest, AMessageReplacesTheOneShownAndGoesAway) {
  MessageBar bar;
  showRow(bar);
  bar.show("First");
  // The 100 ms belong to this message alone. Once they pass the bar is empty: the first message
  // was replaced, not queued to return.
  bar.show("Second", 100ms);
  EXPECT_EQ(bar.message(), "Second");
  EXPECT_TRUE(bar.get_reveal_child());
  ASSERT_TRUE(waitFor([&] { return !bar.get_reveal_child(); }));
  EXPECT_EQ(bar.message(), "");
}

TEST_F(WidgetsTest, ThePlayPauseButtonFollowsThePublishedState) {
  world.addFixtureSongs(2, false);
  auto* button = Gtk::make_managed<PlayPauseButton>(*world.engine, 60);
  showRow(*button);
  EXPECT_EQ(accessibleName(*button), "Play");
  world.playLibrary();
  EXPECT_TRUE(button->showsPause());
  EXPECT_EQ(accessibleName(*button), "Pause");
  button->clicked();
  // The button turns back to Play when the engine publishes that it paused, so the test waits for
  // that state.
  ASSERT_TRUE(waitFor([&] { return !button->showsPause(); }));
}

}  // namespace
}  // namespace hv::test

/*
 * Drives the whole application through simulated keys, taps and opened items, then checks which
 * destination is selected, what is on screen and what the engine plays. Most tests get a fresh
 * world of 24 songs and a 1280 by 720 window from the fixture, while the long keyboard walk builds
 * its own and the key table needs no window. Input goes in at the window or the shell and playback
 * is read back from the engine, which may take some turns of the main loop, hence the waits
 * between a step and its check. Destinations are numbered from zero in rail order: Playing 0,
 * Albums 2, Songs 4, Search 5.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/ui/library/track_list_view.h"
#include "app/ui/library/track_tile.h"
#include "app/ui/now_playing/now_playing_page.h"
#include "app/ui/shell/app_shell.h"
#include "app/ui/shell/harmovia_app.h"
#include "app/ui/shell/shortcuts.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

class ShellTest : public ::testing::Test {
 protected:
  // Nothing plays after this. Tests that need music call playLibrary themselves, so the state
  // before the first song can be tested too.
  void SetUp() override {
    world.addFixtureSongs(24);
    app = Gtk::make_managed<HarmoviaApp>(*world.services);
    showIn(window, *app, 1280, 720);
  }

  AppShell& shell() { return app->shell(); }
  // Read from the state the engine publishes for the media session, not from a button, so it shows
  // what playback really did.
  bool playing() const { return world.engine->mediaSession.playbackState.value().playing; }
  std::string message() { return app->messageBar().message(); }
  Task<void> open(platform::OpenedItem item) { return shell().openItem(std::move(item)); }
  // Runs a task to its end while the main loop keeps turning. The failing ASSERT returns from this
  // helper only, so the calling test goes on to its own checks. The flag is declared before the
  // handle and so outlives it.
  void run(Task<void> task) {
    bool done = false;
    SpawnHandle handle = spawn(finish(std::move(task), done));
    ASSERT_TRUE(waitFor([&] { return done; }));
  }
  // Takes the task by value so that the coroutine frame owns it until it ends. If the inner task
  // throws, the flag stays false and the wait in run reports the failure.
  static Task<void> finish(Task<void> inner, bool& done) {
    co_await std::move(inner);
    done = true;
  }

  UiWorld world;
  Gtk::Window window;
  HarmoviaApp* app = nullptr;
};

TEST_F(ShellTest, RailHasSevenLabelledDestinationsAndStartsOnPlaying) {
  for (const char* name : {"Playing", "Artists", "Albums", "Genres", "Songs", "Search", "Settings"})
    EXPECT_TRUE(isShown(*app, name)) << name;
  EXPECT_GE(shell().rail().get_allocated_width(), 96);
  EXPECT_EQ(shell().selected(), 0);
  EXPECT_TRUE(shell().nowPlayingPage().get_mapped());
  EXPECT_EQ(window.get_title(), "Harmovia");
}

TEST_F(ShellTest, MiniPlayerIsAbsentOnPlayingAndWhileNothingHasPlayed) {
  press(*app, "Albums");
  EXPECT_EQ(shell().selected(), 2);
  EXPECT_FALSE(shell().miniPlayer().get_mapped()) << "nothing has played yet";

  world.playLibrary();
  settle();
  // Albums is still selected: the mini player appears because a song started, without any change
  // of destination.
  EXPECT_TRUE(shell().miniPlayer().get_mapped());
  EXPECT_TRUE(isShown(shell().miniPlayer(), "Next song"));

  press(*app, "Playing");
  EXPECT_FALSE(shell().miniPlayer().get_mapped());

  // Tapping the mini player outside its buttons opens "Playing".
  press(*app, "Songs");
  // A tap needs both halves, press and release, at the same point. The point (200, 40) must stay
  // clear of the mini player's buttons, so a new arrangement of them may require another one.
  sendButton(shell().miniPlayer(), GDK_BUTTON_PRESS, 200, 40);
  sendButton(shell().miniPlayer(), GDK_BUTTON_RELEASE, 200, 40);
  settle();
  EXPECT_EQ(shell().selected(), 0);
}

TEST_F(ShellTest, BackClosesTheDetailPageThenSelectsPlayingThenDoesNothing) {
  press(*app, "Albums");
  auto* albumPage = Gtk::make_managed<Gtk::Label>("Night Motorway");
  // A plain label serves as the detail page, as the navigator only needs a widget. The
  // destination's own page counts as depth 1, so this push makes it 2.
  shell().navigator(2).push(*albumPage);
  settle();
  ASSERT_TRUE(albumPage->get_mapped());

  shell().back();
  settle();
  EXPECT_EQ(shell().selected(), 2);
  EXPECT_EQ(shell().navigator(2).depth(), 1u);

  // With the depth back at 1 there is no page left to close, so this request changes the
  // destination instead.
  shell().back();
  settle();
  EXPECT_EQ(shell().selected(), 0);

  shell().back();
  settle();
  EXPECT_EQ(shell().selected(), 0);
  EXPECT_TRUE(window.get_visible()) << "back never closes the application";

  // Alt+Left is a back request too.
  press(*app, "Genres");
  sendKey(window, GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(shell().selected(), 0);
}

TEST_F(ShellTest, DetailPagesStayInTheirDestinationUntilItIsTappedAgain) {
  press(*app, "Albums");
  auto* albumPage = Gtk::make_managed<Gtk::Label>("Coastline");
  shell().navigator(2).push(*albumPage);
  press(*app, "Artists");
  press(*app, "Albums");
  EXPECT_TRUE(albumPage->get_mapped()) << "the album page stayed under Albums";

  // Albums is already selected here, and that is what makes this tap close the detail page. The
  // press before it came from Artists and left the page open.
  press(*app, "Albums");
  EXPECT_EQ(shell().navigator(2).depth(), 1u);
  EXPECT_EQ(shell().selected(), 2);
  // Tapping once more at the root must not remove the root page itself.
  press(*app, "Albums");
  EXPECT_EQ(shell().navigator(2).depth(), 1u);
}

TEST_F(ShellTest, KeyboardShortcutsDriveTheEngine) {
  world.playLibrary();
  sendKey(window, GDK_KEY_space);
  // The second space would prove nothing if it were sent before the first had taken effect, so the
  // pause is awaited first.
  ASSERT_TRUE(waitFor([&] { return !playing(); }));
  sendKey(window, GDK_KEY_space);
  ASSERT_TRUE(waitFor([&] { return playing(); }));

  // Kept from before the skip, so that going back can be checked against the same song and not
  // merely against a change.
  const TrackRef first = world.engine->nowPlaying.value();
  sendKey(window, GDK_KEY_Right, GDK_CONTROL_MASK);
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != first; }));
  sendKey(window, GDK_KEY_Left, GDK_CONTROL_MASK);
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == first; }));
}

TEST_F(ShellTest, SpaceInATextFieldTypesASpace) {
  world.playLibrary();
  shell().navigator(5).push(*Gtk::manage(new Gtk::Entry()));
  press(*app, "Search");
  // The entry was pushed before Search was opened, so it is the top page of that destination.
  auto& entry = dynamic_cast<Gtk::Entry&>(shell().navigator(5).top());
  entry.grab_focus();
  sendKey(window, GDK_KEY_space);
  settle();
  // The same key pauses the music when no text field has the focus, so continued playback shows
  // that the entry took it.
  EXPECT_TRUE(playing());
}

TEST_F(ShellTest, ATextFieldKeepsTheKeysItUses) {
  world.playLibrary();
  const TrackRef first = world.engine->nowPlaying.value();
  auto* entry = Gtk::manage(new Gtk::Entry());
  shell().navigator(5).push(*entry);
  press(*app, "Search");
  entry->set_text("night motorway");
  entry->grab_focus();
  // Position -1 is the end of the text, here 14. Ctrl+Left then goes to 6, just after "night " and
  // before "motorway", and Ctrl+Right returns to 14, where the space is typed.
  entry->set_position(-1);
  sendKey(window, GDK_KEY_Left, GDK_CONTROL_MASK);
  EXPECT_EQ(entry->get_position(), 6) << "Ctrl+Left goes back a word";
  sendKey(window, GDK_KEY_Right, GDK_CONTROL_MASK);
  EXPECT_EQ(entry->get_position(), 14);
  sendKey(window, GDK_KEY_space);
  settle();
  EXPECT_EQ(world.engine->nowPlaying.value(), first) << "no song was skipped";
  EXPECT_TRUE(playing());
  EXPECT_EQ(entry->get_text(), "night motorway ");

  // Keys the field has no use for still reach the shortcuts.
  sendKey(window, GDK_KEY_AudioNext);
  EXPECT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != first; }));
}

TEST(KeyboardOnly, TabAndEnterReachSongsPlayTheTwoHundredthAndOpenTheMiniPlayer) {
  UiWorld world;
  world.addFixtureSongs(1000, false);
  Gtk::Window window;
  auto* app = Gtk::make_managed<HarmoviaApp>(*world.services);
  showIn(window, *app, 1280, 720);
  AppShell& shell = app->shell();
  const auto focusIs = [&](Gtk::Widget& widget) { return window.get_focus() == &widget; };
  // True for the widget itself and for anything inside it. With no focus at all it is false.
  const auto focusWithin = [&](Gtk::Widget& widget) {
    Gtk::Widget* focus = window.get_focus();
    return focus && (focus == &widget || focus->is_ancestor(widget));
  };

  ASSERT_TRUE(keyUntil(window, GDK_KEY_Tab, [&] { return focusIs(shell.rail().item(4)); }));
  sendKey(window, GDK_KEY_Return);
  ASSERT_EQ(shell.selected(), 4);

  auto* songs = allOf<TrackListView>(shell.navigator(4)).front();
  // Rows are made once the list is laid out, which a busy machine may take a few frames to do.
  ASSERT_TRUE(waitFor([&] { return songs->tile(0) != nullptr; }));
  // The tile is looked up afresh each time the condition is tried, and checked for null, because
  // the list makes its rows on demand.
  ASSERT_TRUE(
      keyUntil(window, GDK_KEY_Tab, [&] { return songs->tile(0) && focusIs(*songs->tile(0)); }))
      << "Tab reaches the first song; the focus is on a "
      << (window.get_focus() ? G_OBJECT_TYPE_NAME(window.get_focus()->gobj()) : "nothing");
  // From row 0, 199 steps down end on index 199, the two hundredth song.
  sendKeys(window, GDK_KEY_Down, 199);
  ASSERT_NE(songs->tile(199), nullptr);
  ASSERT_TRUE(focusIs(*songs->tile(199))) << "the focus went down the list, past the rows made";
  sendKey(window, GDK_KEY_Return);
  // Compared with the list's own order of tracks, so a row that plays its neighbour's song would
  // fail.
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() == (*songs->tracks())[199]; }));

  settle();
  ASSERT_TRUE(shell.miniPlayer().get_mapped());
  ASSERT_TRUE(keyUntil(
      window, GDK_KEY_Tab, [&] { return focusIs(shell.miniPlayer()); }, 5))
      << "from the list, Tab leaves it for the mini player";
  sendKey(window, GDK_KEY_Return);
  EXPECT_EQ(shell.selected(), 0);
  // The list is no longer on screen, and a focus left inside it would send the next keys to a
  // widget nobody can see.
  EXPECT_FALSE(focusWithin(*songs));
}

TEST(ShellShortcuts, KeysMapToCommands) {
  // The typing flag says whether a text field has the focus. No command means that the key is left
  // to whatever widget has the focus.
  struct Case {
    guint keyval;
    int state;
    bool typing;
    std::optional<ShellCommand> command;
  };
  // Neighbouring rows differ in one thing to show what decides. Space gives way to typing while
  // the media keys do not, the arrows need their modifier, and F6 works with or without Shift but
  // not with Ctrl.
  const Case cases[] = {
      {GDK_KEY_space, 0, false, ShellCommand::playPause},
      {GDK_KEY_space, 0, true, std::nullopt},
      {GDK_KEY_space, GDK_CONTROL_MASK, false, std::nullopt},
      {GDK_KEY_AudioPlay, 0, true, ShellCommand::playPause},
      {GDK_KEY_AudioPause, 0, false, ShellCommand::pause},
      {GDK_KEY_AudioNext, 0, false, ShellCommand::next},
      {GDK_KEY_AudioPrev, 0, false, ShellCommand::previous},
      {GDK_KEY_Right, GDK_CONTROL_MASK, false, ShellCommand::next},
      {GDK_KEY_Left, GDK_CONTROL_MASK, false, ShellCommand::previous},
      {GDK_KEY_Right, 0, false, std::nullopt},
      {GDK_KEY_Left, GDK_MOD1_MASK, false, ShellCommand::back},
      {GDK_KEY_F6, 0, true, ShellCommand::otherPane},
      {GDK_KEY_F6, GDK_SHIFT_MASK, false, ShellCommand::otherPane},
      {GDK_KEY_F6, GDK_CONTROL_MASK, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shellCommandFor(c.keyval, GdkModifierType(c.state), c.typing), c.command)
        << gdk_keyval_name(c.keyval) << " state " << c.state;
}

TEST_F(ShellTest, AnOpenedFileUriPlaysTheFileUnderItsName) {
  press(*app, "Albums");
  // The address is percent-encoded: "a%20b.flac" must become "a b.flac" before it is used as a
  // path.
  run(open({{"uri", "file:///music/Band/Album/a%20b.flac"}}));
  const TrackRef song = world.engine->nowPlaying.value();
  ASSERT_TRUE(song);
  EXPECT_EQ(song->path(), "/music/Band/Album/a b.flac");
  // No tags and no file to read them from: named by its path, as a scan names it.
  EXPECT_EQ(song->title(), "a b");
  // The names come from the folders: in /music/Band/Album/a b.flac the nearest folder is the album
  // and the one above it the artist.
  EXPECT_EQ(song->artist(), "Band");
  EXPECT_EQ(song->album(), "Album");
  EXPECT_EQ(shell().selected(), 0);

  // A song the library knows plays as the library has it; a given name wins over the path.
  const TrackRef known = world.library->tracks().front();
  // Slashes are left unescaped so the path keeps its parts, while a space becomes %20. Decoding
  // must give back exactly the library's path, or the song would not be recognised.
  run(open({{"uri", "file://" + Glib::uri_escape_string(known->path(), "/", false)}}));
  EXPECT_EQ(world.engine->nowPlaying.value()->title(), known->title());
  // The address ends in a bare number, so the title can only come from the given name, without its
  // extension.
  run(open({{"uri", "content://media/12"}, {"name", "Voice memo.m4a"}}));
  EXPECT_EQ(world.engine->nowPlaying.value()->title(), "Voice memo");
}

TEST_F(ShellTest, OpenedItemsThatAreNotSongsExplainThemselves) {
  run(open({{"uri", "file:///sdcard/default_check.mp3"}}));
  EXPECT_EQ(message(), AppShell::kDefaultPlayerMessage);
  EXPECT_FALSE(world.engine->nowPlaying.value());

  // A web address that cannot be reached says so in the web source's words.
  run(open({{"uri", "https://radio.example/stream"}}));
  // The message is a fixed beginning followed by the web source's own explanation.
  EXPECT_EQ(message(), AppShell::kCouldNotPlay + WebSource::couldNotOpen("Network is unreachable"));
  EXPECT_FALSE(world.engine->nowPlaying.value());

  // Without a web source, that says so.
  world.services->resolveWeb = {};

  run(open({{"uri", "https://radio.example/stream"}}));
  // One part is made a std::string so that the two constants can be joined with +.
  EXPECT_EQ(message(), std::string(AppShell::kCouldNotPlay) + AppShell::kWebAddressesUnavailable);
  // Spelled out in full as well, because the line above would still pass if the wording of the
  // constants changed.
  EXPECT_EQ(message(), "Couldn\u2019t play that: Web addresses can\u2019t be played yet.");

  // An item without an address must start nothing, even though it has a name.
  run(open({{"name", "no address"}}));
  EXPECT_FALSE(world.engine->nowPlaying.value());
}

TEST_F(ShellTest, AnItemOpenedFromOutsideWhileRunningPlays) {
  // The test never sets this handler: the application must have registered it while it was being
  // built and shown.
  ASSERT_TRUE(world.openedHandler);
  world.openedHandler({{"uri", "file:///music/x.mp3"}});
  // The handler is called directly and not through run, so the engine's state is the only sign
  // that the item was opened.
  ASSERT_TRUE(waitFor([&] { return world.engine->nowPlaying.value() != nullptr; }));
  EXPECT_EQ(world.engine->nowPlaying.value()->title(), "x");
}

TEST_F(ShellTest, TheDriveCheckRescansWhenMusicFoldersComeOrGo) {
  // Start-up has to get as far as being able to read music before a drive check can be expected to
  // scan.
  ASSERT_TRUE(waitFor([&] { return shell().canRead(); }));
  const auto drive = world.folder / "drive";
  std::filesystem::create_directories(drive / "Artist");
  // The stream is a temporary, closed at the end of this statement, so the file is fully written
  // before any scan. Its content does not matter, as only the folders are checked.
  std::ofstream(drive / "Artist" / "song.mp3") << "not really audio";
  world.library->setDesktopFolders({drive.string()});

  run(shell().checkUsb());
  // Both conditions are needed: not scanning is also true before the scan has begun, and the
  // folder list alone does not show that the scan has ended.
  ASSERT_TRUE(waitFor([&] {
    return !world.library->scanning() &&
           world.library->roots() == std::vector<std::string>{drive.string()};
  }));

  // The folder stays configured but no longer exists, so the next check must drop it from the
  // roots.
  std::filesystem::remove_all(drive);
  run(shell().checkUsb());
  ASSERT_TRUE(
      waitFor([&] { return !world.library->scanning() && world.library->roots().empty(); }));
}

TEST_F(ShellTest, ScanProgressIsHiddenWhileNothingIsBeingRead) {
  EXPECT_FALSE(shell().scanProgress().get_visible());
}

// Holds each measurement until let go (at most 10 s), so the line can be seen meanwhile.
class HeldLoudnessMeter final : public platform::LoudnessMeter {
 public:
  std::optional<platform::Loudness> measure(const std::string&) const override {
    for (int i = 0; i < 1000 && !released; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A fixed result: the test looks only at the progress line, never at the loudness itself.
    return platform::Loudness{-12, 0.5};
  }
  // Atomic because the test sets it while measure may be polling it on another thread.
  std::atomic<bool> released = false;
};

TEST_F(ShellTest, TheScanLineSaysHowFarTheLoudnessOfTheSongsIsMeasured) {
  // A scan still running from start-up could otherwise mix with the one started below and change
  // the counts.
  ASSERT_TRUE(waitFor([&] { return !world.library->scanning(); }));
  const auto folder = world.folder / "measured";
  std::filesystem::create_directories(folder / "Artist");
  std::ofstream(folder / "Artist" / "song.mp3") << "not really audio";
  // Shared with the library, which may still be inside measure, while the test keeps its own
  // pointer to let the meter go.
  const auto meter = std::make_shared<HeldLoudnessMeter>();
  // Set before the scan starts, so that the one new song is measured by the held meter.
  world.library->setLoudnessMeter(meter);
  world.library->setDesktopFolders({folder.string()});
  // Started without waiting for it, since the progress line has to be looked at while the
  // measurement is held.
  spawn(world.library->scan(), "scan");
  // Visibility is checked along with the text, because a hidden label keeps its last text.
  const auto shows = [&](const std::string& text) {
    return shell().scanProgress().get_visible() && shell().scanProgress().get_text() == text;
  };
  // One song found and none finished gives "0 of 1". This is an EXPECT so that a failure still
  // reaches the release below and the meter does not run to its time limit.
  EXPECT_TRUE(waitFor([&] { return shows("Measuring loudness 0 of 1\u2026"); }));
  meter->released = true;
  EXPECT_TRUE(waitFor([&] { return !world.library->measuring(); }));
  // Waited for separately, as the line may be hidden a little after the measuring ends.
  EXPECT_TRUE(waitFor([&] { return !shell().scanProgress().get_visible(); }));
}

}  // namespace
}  // namespace hv::test

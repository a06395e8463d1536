// The program as a person uses it: real keys, clicks and wheel turns on its window under
// a window manager, and on a small car display without one, read back as a screen reader
// reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/media/media_fixtures.h"
#include "tests/ui_hands/desktop_session.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

class HandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harmovia-hands-XXXXXX";
    home = mkdtemp(pattern);
  }
  void TearDown() override {
    program.reset();
    desktop.reset();
    std::filesystem::remove_all(home);
  }

  // 250 songs, ten to an album, in a music folder the preferences name. They are short,
  // but for songs 200 to 206, which play while a walk goes on.
  void writeLibrary() {
    const std::string song = sineFlac(2);
    const std::string longSong = sineFlac(90);
    for (int number = 1; number <= 250; ++number) {
      char title[16];
      std::snprintf(title, sizeof title, "Song %03d", number);
      const int album = (number - 1) / 10 + 1;
      const auto folder = home / "music" / "Band" / ("Album " + std::to_string(album));
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(
          number >= 200 && number <= 206 ? longSong : song,
          folder / (std::to_string((number - 1) % 10 + 1) + " - Band - " + title + ".flac"));
    }
    std::filesystem::create_directories(home / "config" / "org.harmovia.Harmovia");
    std::ofstream(home / "config" / "org.harmovia.Harmovia" / "preferences.json")
        << nlohmann::json({{"desktopFolders", {(home / "music").string()}}}).dump();
  }

  void startProgram(DesktopOptions options) {
    desktop = std::make_unique<DesktopSession>(options);
    program = desktop->start(HV_PROGRAM, {"ASAN_OPTIONS=intercept_tls_get_addr=0:detect_leaks=0",
                                          "HARMOVIA_AUDIO_SINK=fakesink sync=true",
                                          "XDG_CONFIG_HOME=" + (home / "config").string(),
                                          "XDG_DATA_HOME=" + (home / "data").string()});
    // A sanitised start on a busy machine can take several seconds.
    ASSERT_TRUE(program->waitForLine("First frame drawn", 60s));
    app = desktop->application(program->pid(), 30s);
    ASSERT_TRUE(app) << "the program is not on the accessibility bus";
  }

  std::filesystem::path home;
  std::unique_ptr<DesktopSession> desktop;
  std::unique_ptr<ChildProcess> program;
  Accessible app;
};

// One program, walked through from the keyboard alone, then with the pointer.
TEST_F(HandsTest, TheKeyboardReachesEveryDestinationAndThePointerActsWhereItLands) {
  writeLibrary();
  ASSERT_NO_FATAL_FAILURE(startProgram({1600, 900, true}));
  auto& d = *desktop;
  const auto focusedName = [&] {
    auto seen = d.focused();
    return seen ? seen->role + " '" + seen->name + "'" : std::string("nothing");
  };
  const auto selectedRail = [](const std::string& name) {
    return [name](const Seen& seen) {
      return seen.role == "push button" && seen.name == name && seen.selected;
    };
  };

  // Tab leaves the window's container for the first destination; the arrows walk the rail.
  ASSERT_TRUE(d.keyUntilFocused("Tab", named("push button", "Playing"), 3)) << focusedName();
  ASSERT_TRUE(d.waitFor(app, selectedRail("Playing"), 5s)) << "the current item is not selected";
  for (const char* destination : {"Artists", "Albums", "Genres", "Songs", "Search", "Settings"}) {
    ASSERT_TRUE(d.keyUntilFocused("Down", named("push button", destination), 3)) << focusedName();
    d.key("Return");
    EXPECT_TRUE(d.waitFor(app, selectedRail(destination), 5s)) << destination;
  }

  // A setting changed from the keyboard.
  ASSERT_TRUE(d.keyUntilFocused("Tab", named("slider", "Crossfade"), 30)) << focusedName();
  const auto slider = d.waitFor(app, named("slider", "Crossfade"));
  ASSERT_TRUE(slider);
  const double was = DesktopSession::value(slider);
  d.key("Right");
  EXPECT_TRUE(d.waitUntil([&] { return DesktopSession::value(slider) == was + 1; }));

  // The wheel over the slider scrolls the page and leaves the setting alone.
  const Seen sliderBefore = DesktopSession::see(slider);
  d.wheel(sliderBefore.centreX(), sliderBefore.centreY(), 3);
  EXPECT_TRUE(d.waitUntil([&] { return DesktopSession::see(slider).y < sliderBefore.y; }, 5s))
      << "the page did not scroll";
  d.settle(300ms);
  EXPECT_EQ(DesktopSession::value(slider), was + 1);

  // Back up the rail to Songs; the 200th song is played from the keyboard.
  ASSERT_TRUE(d.keyUntilFocused("shift+Tab", named("push button", "Settings"), 40))
      << focusedName();
  ASSERT_TRUE(d.keyUntilFocused("Up", named("push button", "Songs"), 3)) << focusedName();
  d.key("Return");
  ASSERT_TRUE(d.waitFor(app, selectedRail("Songs"), 5s));
  ASSERT_TRUE(d.keyUntilFocused("Tab", nameStarts("push button", "Song 001"), 10)) << focusedName();
  d.key("Down", 199);
  ASSERT_TRUE(d.waitForFocus(nameStarts("push button", "Song 200"), 10s)) << focusedName();
  d.key("Return");
  EXPECT_TRUE(d.waitFor(app, nameStarts("push button", "Now playing: Song 200"), 10s));

  // Albums: a card opened from the keyboard shows its songs.
  ASSERT_TRUE(d.keyUntilFocused("shift+Tab", named("push button", "Songs"), 10)) << focusedName();
  ASSERT_TRUE(d.keyUntilFocused("Up", named("push button", "Albums"), 3)) << focusedName();
  d.key("Return");
  ASSERT_TRUE(d.keyUntilFocused("Tab", nameStarts("push button", "Album 1,"), 10)) << focusedName();
  d.key("Return");
  EXPECT_TRUE(d.waitFor(app, nameStarts("push button", "1, Song 001"), 10s));

  // The up-next sheet opens and closes from the keyboard.
  ASSERT_TRUE(d.keyUntilFocused("shift+Tab", named("push button", "Albums"), 40)) << focusedName();
  ASSERT_TRUE(d.keyUntilFocused("Up", named("push button", "Playing"), 3)) << focusedName();
  d.key("Return");
  ASSERT_TRUE(d.keyUntilFocused("Tab", nameStarts("push button", "Up next"), 20)) << focusedName();
  d.key("Return");
  ASSERT_TRUE(d.waitFor(app, named("push button", "Clear queue"), 5s));
  EXPECT_TRUE(d.waitForFocus(named("push button", "Close"))) << "the keyboard starts on Close";
  // A click on the third song playing next plays it, and the sheet shows what follows it.
  const auto ahead = d.waitFor(app, named("push button", "Song 203, Band"), 5s);
  ASSERT_TRUE(ahead);
  d.click(DesktopSession::see(ahead).centreX(), DesktopSession::see(ahead).centreY());
  EXPECT_TRUE(d.waitUntil(
      [&] {
        // The songs before it are passed over.
        return d.find(app, named("push button", "Song 204, Band")) &&
               !d.find(app, named("push button", "Song 201, Band")) &&
               !d.find(app, named("push button", "Song 203, Band"));
      },
      10s))
      << "a click on a row playing next did nothing";
  d.key("Escape");
  EXPECT_TRUE(d.waitUntil([&] { return !d.find(app, named("push button", "Clear queue")); }, 5s));
  EXPECT_TRUE(d.waitFor(app, named("label", "Song 203"), 5s)) << "Song 203 is not playing";

  // The pointer: a click on an album's cover opens the album…
  d.click(DesktopSession::see(d.waitFor(app, named("push button", "Albums"))).centreX(),
          DesktopSession::see(d.waitFor(app, named("push button", "Albums"))).centreY());
  d.settle();
  // Pressing the current destination again goes back to its first page.
  d.click(DesktopSession::see(d.waitFor(app, named("push button", "Albums"))).centreX(),
          DesktopSession::see(d.waitFor(app, named("push button", "Albums"))).centreY());
  const auto cover = d.waitFor(app, named("drawing area", "Cover of Album 2"), 10s);
  ASSERT_TRUE(cover);
  d.click(DesktopSession::see(cover).centreX(), DesktopSession::see(cover).centreY());
  EXPECT_TRUE(d.waitFor(app, nameStarts("push button", "1, Song 011"), 10s))
      << "a click on the cover did not open the album";

  // …and one on a song's thumbnail plays the song.
  const auto songs = d.waitFor(app, named("push button", "Songs"));
  d.click(DesktopSession::see(songs).centreX(), DesktopSession::see(songs).centreY());
  // The list still stands at the 200th song; a thumbnail in view, clear of the mini player,
  // of another album than that of the song playing (203) will do.
  const Seen frame = DesktopSession::see(d.waitFor(app, named("frame", "Harmovia")));
  const auto thumbnail = d.waitFor(
      app,
      [&frame](const Seen& seen) {
        return seen.role == "drawing area" && seen.name.starts_with("Cover of Album ") &&
               seen.name != "Cover of Album 21" && seen.height > 0 && seen.y > frame.y + 150 &&
               seen.y + seen.height < frame.y + frame.height - 150;
      },
      10s);
  ASSERT_TRUE(thumbnail);
  d.click(DesktopSession::see(thumbnail).centreX(), DesktopSession::see(thumbnail).centreY());
  EXPECT_TRUE(d.waitFor(
      app,
      [](const Seen& seen) {
        return seen.name.starts_with("Now playing: Song ") &&
               !seen.name.starts_with("Now playing: Song 203");
      },
      10s))
      << "a click on the thumbnail did not play the song";
}

// Typed into the search field, then on with Tab to the songs found and back with Shift+Tab;
// F6 between the rail and the page.
TEST_F(HandsTest, FromTheSearchFieldTabGoesOnToWhatWasFound) {
  writeLibrary();
  ASSERT_NO_FATAL_FAILURE(startProgram({1600, 900, true}));
  auto& d = *desktop;
  const auto focusedName = [&] {
    auto seen = d.focused();
    return seen ? seen->role + " '" + seen->name + "'" : std::string("nothing");
  };
  ASSERT_TRUE(d.keyUntilFocused("Tab", named("push button", "Playing"), 3)) << focusedName();
  ASSERT_TRUE(d.keyUntilFocused("Down", named("push button", "Search"), 8)) << focusedName();
  d.key("Return");
  ASSERT_TRUE(d.keyUntilFocused("Tab", named("text", "Artists, albums or songs"), 5))
      << focusedName();
  for (const char* letter : {"s", "o", "n", "g", "space", "1", "2"}) d.key(letter);
  ASSERT_TRUE(d.waitFor(app, nameStarts("push button", "Song 120"), 10s)) << "nothing found";
  ASSERT_TRUE(d.keyUntilFocused("Tab", nameStarts("push button", "Song 12"), 3)) << focusedName();
  d.key("Down");
  EXPECT_TRUE(d.waitForFocus(nameStarts("push button", "Song 12"))) << focusedName();
  ASSERT_TRUE(d.keyUntilFocused("shift+Tab", named("text", "Artists, albums or songs"), 3))
      << focusedName();

  // F6 goes from the page to the rail's current item and back into the page.
  d.key("F6");
  EXPECT_TRUE(d.waitForFocus(named("push button", "Search"))) << focusedName();
  d.key("F6");
  EXPECT_TRUE(d.waitForFocus(named("text", "Artists, albums or songs"))) << focusedName();
}

// What a screen reader finds on the rows and cards: a name, and a click that acts.
TEST_F(HandsTest, RowsCardsAndTheRailHaveNamesAndAClickAction) {
  writeLibrary();
  ASSERT_NO_FATAL_FAILURE(startProgram({1600, 900, true}));
  auto& d = *desktop;
  ASSERT_TRUE(DesktopSession::act(d.waitFor(app, named("push button", "Albums")), "click"));
  const auto card = d.waitFor(app, nameStarts("push button", "Album 1,"), 10s);
  ASSERT_TRUE(card);
  EXPECT_TRUE(
      d.waitFor(app, [](const Seen& seen) { return seen.name == "Albums" && seen.selected; }));
  ASSERT_TRUE(DesktopSession::act(card, "click")) << "the album card has no click action";
  const auto row = d.waitFor(app, nameStarts("push button", "1, Song 001"), 10s);
  ASSERT_TRUE(row);
  ASSERT_TRUE(DesktopSession::act(row, "click")) << "the song row has no click action";
  const auto mini = d.waitFor(app, nameStarts("push button", "Now playing: Song 001"), 10s);
  ASSERT_TRUE(mini);
  EXPECT_TRUE(d.waitFor(app, named("progress bar", "Song progress")));
  ASSERT_TRUE(DesktopSession::act(mini, "click"));
  EXPECT_TRUE(
      d.waitFor(app, [](const Seen& seen) { return seen.name == "Playing" && seen.selected; }));
}

// Every control on every destination, the up-next sheet and an album's page, as a screen
// reader lists them: each has a name, and each button an action.
TEST_F(HandsTest, EveryControlAScreenReaderFindsHasANameAndEveryButtonAnAction) {
  writeLibrary();
  ASSERT_NO_FATAL_FAILURE(startProgram({1600, 900, true}));
  auto& d = *desktop;
  const auto offenders = [&](const std::string& where) {
    std::vector<std::string> found;
    DesktopSession::visit(app, [&](const Accessible& object, const Seen& seen) {
      static const std::set<std::string> named = {"push button",  "toggle button", "check box",
                                                  "radio button", "slider",        "combo box",
                                                  "spin button"};
      const bool button = seen.role == "push button" || seen.role == "toggle button";
      if (seen.showing && named.contains(seen.role) && seen.name.empty())
        found.push_back(where + ": a " + seen.role + " without a name");
      else if (seen.showing && button && DesktopSession::actions(object).empty())
        found.push_back(where + ": " + seen.role + " '" + seen.name + "' without an action");
      return false;
    });
    return found;
  };
  const auto go = [&](const std::string& destination) {
    ASSERT_TRUE(DesktopSession::act(d.waitFor(app, named("push button", destination)), "click"));
    ASSERT_TRUE(d.waitFor(app, [&](const Seen& seen) {
      return seen.role == "push button" && seen.name == destination && seen.selected;
    }));
    d.settle(500ms);
  };

  std::vector<std::string> all;
  const auto add = [&all](std::vector<std::string> more) {
    all.insert(all.end(), more.begin(), more.end());
  };
  ASSERT_NO_FATAL_FAILURE(go("Songs"));
  ASSERT_TRUE(DesktopSession::act(d.waitFor(app, nameStarts("push button", "Song 001")), "click"));
  ASSERT_TRUE(d.waitFor(app, nameStarts("push button", "Now playing: Song 001"), 10s));
  for (const char* destination :
       {"Songs", "Artists", "Albums", "Genres", "Search", "Settings", "Playing"}) {
    ASSERT_NO_FATAL_FAILURE(go(destination));
    add(offenders(destination));
  }
  ASSERT_TRUE(DesktopSession::act(d.waitFor(app, nameStarts("push button", "Up next")), "click"));
  // The songs are short and play on meanwhile.
  ASSERT_TRUE(d.waitFor(app, nameHolds("push button", ", Band"), 5s))
      << "the songs of the sheet are no buttons";
  add(offenders("Up next"));
  d.key("Escape");
  ASSERT_NO_FATAL_FAILURE(go("Albums"));
  ASSERT_TRUE(DesktopSession::act(d.waitFor(app, nameStarts("push button", "Album 1,")), "click"));
  ASSERT_TRUE(d.waitFor(app, nameStarts("push button", "1, Song 001"), 10s));
  add(offenders("an album"));
  EXPECT_TRUE(all.empty()) << ::testing::PrintToString(all);
}

// A car's head unit: 800 × 480 and no window manager to fit the window in.
TEST_F(HandsTest, OnACarsSmallScreenTheWindowAndTheFolderChooserFit) {
  const auto folder = home / "Band" / "Album";
  std::filesystem::create_directories(folder);
  const auto song =
      folder / "A Title Far Longer Than Any Car Screen Could Ever Show In One Line.flac";
  std::filesystem::copy_file(sineFlac(30), song);
  desktop = std::make_unique<DesktopSession>(DesktopOptions{800, 480, false});
  program = desktop->start(
      HV_PROGRAM,
      {"ASAN_OPTIONS=intercept_tls_get_addr=0:detect_leaks=0",
       "HARMOVIA_AUDIO_SINK=fakesink sync=true", "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_DATA_HOME=" + (home / "data").string()},
      {song.string()});
  ASSERT_TRUE(program->waitForLine("First frame drawn", 60s));
  app = desktop->application(program->pid(), 30s);
  ASSERT_TRUE(app);
  auto& d = *desktop;
  const auto onScreen = [](const Seen& seen) {
    return seen.x >= 0 && seen.y >= 0 && seen.x + seen.width <= 800 &&
           seen.y + seen.height <= 480 && seen.width > 0;
  };
  const auto window = d.waitFor(app, named("frame", "Harmovia"));
  ASSERT_TRUE(window);
  const Seen frame = DesktopSession::see(window);
  EXPECT_TRUE(onScreen(frame)) << frame.x << "," << frame.y << " " << frame.width << "x"
                               << frame.height;

  ASSERT_TRUE(d.waitFor(app, nameStarts("push button", "Pause"), 20s)) << "nothing plays";
  std::vector<Seen> transport;
  for (const char* control :
       {"Shuffle", "Previous song", "Pause", "Next song", "Up next", "Fade"}) {
    const auto found = d.waitFor(app, [control](const Seen& seen) {
      return seen.role.ends_with("button") && seen.name.starts_with(control);
    });
    ASSERT_TRUE(found) << control;
    const Seen seen = DesktopSession::see(found);
    EXPECT_TRUE(onScreen(seen)) << control << " at " << seen.x << "," << seen.y;
    if (std::string(control) == "Pause") {
      EXPECT_GE(seen.width, 64);
    }
    if (!transport.empty() && std::string(control) != "Fade") {
      EXPECT_GE(seen.x - (transport.back().x + transport.back().width), 8)
          << "between " << transport.back().name << " and " << seen.name;
    }
    transport.push_back(seen);
  }

  ASSERT_TRUE(DesktopSession::act(d.waitFor(app, named("push button", "Settings")), "click"));
  ASSERT_TRUE(
      DesktopSession::act(d.waitFor(app, named("push button", "Add a music folder")), "click"));
  const auto chooser = d.waitFor(
      app, [](const Seen& seen) { return seen.role == "file chooser" || seen.role == "dialog"; },
      10s);
  ASSERT_TRUE(chooser) << "no folder chooser";
  d.settle(500ms);
  const Seen box = DesktopSession::see(chooser);
  EXPECT_TRUE(onScreen(box)) << box.role << " " << box.x << "," << box.y << " " << box.width << "x"
                             << box.height;
  for (const char* button : {"Cancel", "Open"}) {
    const auto found = d.waitFor(chooser, named("push button", button), 5s);
    ASSERT_TRUE(found) << button;
    EXPECT_TRUE(onScreen(DesktopSession::see(found))) << button;
  }
}

}  // namespace
}  // namespace hv::test

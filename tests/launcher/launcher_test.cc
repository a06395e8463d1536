// The harmovia program as a user starts it: window, title bar, arguments, processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/x11_windows.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::X11WindowInfo;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  }

  // The program, with full allocation stacks so that the leak check can tell the caches
  // GStreamer and GLib keep for the life of a process from leaks of our own.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments,
                                             std::vector<std::string> environment = {}) {
    environment.push_back("ASAN_OPTIONS=intercept_tls_get_addr=0:fast_unwind_on_malloc=0");
    return std::make_unique<ChildProcess>(HV_PROGRAM, arguments, environment);
  }

  // The one window the process shows, once it is on screen.
  // A sanitised start on a busy machine can take several seconds to its first frame.
  static std::optional<X11WindowInfo> shownWindow(const ChildProcess& process) {
    for (int attempt = 0; attempt < 800; ++attempt) {
      for (const auto& window : test::topLevelWindowsOf(process.pid()))
        if (window.viewable) return window;
      std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
  }
};

TEST_F(LauncherTest, OpensOneFilledWindowAndHandsTheArgumentsOnWithoutTheProgramName) {
  auto process = start({"a", "b"});
  auto& harmovia = *process;
  EXPECT_EQ(harmovia.waitForLine("Application arguments:", 20s),
            R"(Application arguments: ["a","b"])");
  ASSERT_TRUE(harmovia.waitForLine("First frame drawn", 20s));
  // The window is drawn only after the application has built its page.
  const auto& lines = harmovia.lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), R"(Application arguments: ["a","b"])"),
            std::find(lines.begin(), lines.end(), "First frame drawn"));

  auto window = shownWindow(harmovia);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Harmovia");
  // No window manager here, so not GNOME Shell on X11: the manager's title bar, which
  // lies outside the window, so the window is exactly the content.
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 720);
  int viewable = 0;
  for (const auto& each : test::topLevelWindowsOf(harmovia.pid())) viewable += each.viewable;
  EXPECT_EQ(viewable, 1);
}

TEST_F(LauncherTest, APasswordWrittenIntoAnAddressStaysOutOfTheOutput) {
  auto process = start({"sftp://pi:secret@host/Music"});
  auto& harmovia = *process;
  EXPECT_EQ(harmovia.waitForLine("Application arguments:", 20s),
            R"(Application arguments: ["sftp://pi:***@host/Music"])");
  ASSERT_TRUE(harmovia.waitForLine("First frame drawn", 20s));
  for (const auto& line : harmovia.lines())
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(LauncherTest, UnderGnomeShellTheWindowDrawsAHeaderBarWithTheTitle) {
  test::AnnouncedWindowManager gnomeShell("GNOME Shell");
  auto process = start({});
  auto& harmovia = *process;
  auto window = shownWindow(harmovia);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Harmovia");
  // GTK draws the header bar inside the window, above the 1280 × 720 content.
  EXPECT_GE(window->width, 1280);
  EXPECT_GT(window->height, 720);
}

TEST_F(LauncherTest, EveryStartIsAnIndependentProcessWithItsOwnWindow) {
  auto first = start({});
  auto process = start({});
  auto& second = *process;
  ASSERT_TRUE(shownWindow(*first));
  ASSERT_TRUE(shownWindow(second));
  EXPECT_FALSE(first->waitForExit(0ms)) << "the first start must not hand over and quit";
  first.reset();
  EXPECT_FALSE(second.waitForExit(500ms));
  EXPECT_TRUE(shownWindow(second));
}

TEST_F(LauncherTest, AStartScansTheChosenMusicFolderIntoTheLibraryCache) {
  char pattern[] = "/tmp/harmovia-start-XXXXXX";
  const std::filesystem::path home = mkdtemp(pattern);
  const auto music = home / "music" / "Artist" / "Album";
  std::filesystem::create_directories(music);
  std::ofstream(music / "07 - Some Artist - Some Title.mp3") << "not really audio";
  std::filesystem::create_directories(home / "config" / "org.harmovia.Harmovia");
  std::ofstream(home / "config" / "org.harmovia.Harmovia" / "preferences.json")
      << nlohmann::json({{"desktopFolders", {(home / "music").string()}}}).dump();

  auto process = start({}, {"XDG_CONFIG_HOME=" + (home / "config").string(),
                            "XDG_DATA_HOME=" + (home / "data").string()});
  auto& harmovia = *process;
  const auto cache = home / "data" / "org.harmovia.Harmovia" / "library.json";
  nlohmann::json saved;
  // A sanitised build of the whole program on a busy machine can take a while to start.
  for (int attempt = 0; attempt < 600 && saved.is_null(); ++attempt) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(cache);
    if (in) saved = nlohmann::json::parse(in, nullptr, false);
    if (saved.is_discarded()) saved = nullptr;
  }
  harmovia.stop();
  std::filesystem::remove_all(home);
  ASSERT_FALSE(saved.is_null()) << "no library cache was written";
  EXPECT_EQ(saved["v"], 2);
  ASSERT_EQ(saved["tracks"].size(), 1u);
  EXPECT_EQ(saved["tracks"][0]["t"], "Some Title");
  EXPECT_EQ(saved["tracks"][0]["ar"], "Some Artist");
  EXPECT_EQ(saved["tracks"][0]["n"], 7);
}

TEST_F(LauncherTest, ClosingTheWindowEndsTheProgramWithStatusZero) {
  auto process = start({});
  auto& harmovia = *process;
  auto window = shownWindow(harmovia);
  ASSERT_TRUE(window);
  test::requestClose(window->id);
  EXPECT_EQ(harmovia.waitForExit(20s), 0);
}

}  // namespace
}  // namespace hv

// The harmovia program as a user starts it: window, title bar, arguments, processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

  // The one window the process shows, once it is on screen.
  static std::optional<X11WindowInfo> shownWindow(const ChildProcess& process) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      for (const auto& window : test::topLevelWindowsOf(process.pid()))
        if (window.viewable) return window;
      std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
  }
};

TEST_F(LauncherTest, OpensOneFilledWindowAndHandsTheArgumentsOnWithoutTheProgramName) {
  ChildProcess harmovia(HV_PROGRAM, {"a", "b"});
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

TEST_F(LauncherTest, UnderGnomeShellTheWindowDrawsAHeaderBarWithTheTitle) {
  test::AnnouncedWindowManager gnomeShell("GNOME Shell");
  ChildProcess harmovia(HV_PROGRAM, {});
  auto window = shownWindow(harmovia);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Harmovia");
  // GTK draws the header bar inside the window, above the 1280 × 720 content.
  EXPECT_GE(window->width, 1280);
  EXPECT_GT(window->height, 720);
}

TEST_F(LauncherTest, EveryStartIsAnIndependentProcessWithItsOwnWindow) {
  auto first = std::make_unique<ChildProcess>(HV_PROGRAM, std::vector<std::string>{});
  ChildProcess second(HV_PROGRAM, {});
  ASSERT_TRUE(shownWindow(*first));
  ASSERT_TRUE(shownWindow(second));
  EXPECT_FALSE(first->waitForExit(0ms)) << "the first start must not hand over and quit";
  first.reset();
  EXPECT_FALSE(second.waitForExit(500ms));
  EXPECT_TRUE(shownWindow(second));
}

TEST_F(LauncherTest, ClosingTheWindowEndsTheProgramWithStatusZero) {
  ChildProcess harmovia(HV_PROGRAM, {});
  auto window = shownWindow(harmovia);
  ASSERT_TRUE(window);
  test::requestClose(window->id);
  EXPECT_EQ(harmovia.waitForExit(20s), 0);
}

}  // namespace
}  // namespace hv

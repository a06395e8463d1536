// The program as a person uses it: real keys, clicks and wheel turns on its window under
// a window manager, and on a small car display without one, read back as a screen reader
// reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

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

  // 250 short songs, ten to an album, in a music folder the preferences name.
  void writeLibrary() {
    const std::string song = sineFlac(2);
    for (int number = 1; number <= 250; ++number) {
      char title[16];
      std::snprintf(title, sizeof title, "Song %03d", number);
      const int album = (number - 1) / 10 + 1;
      const auto folder = home / "music" / "Band" / ("Album " + std::to_string(album));
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(song, folder / (std::to_string((number - 1) % 10 + 1) +
                                                 " - Band - " + title + ".flac"));
    }
    std::filesystem::create_directories(home / "config" / "org.harmovia.Harmovia");
    std::ofstream(home / "config" / "org.harmovia.Harmovia" / "preferences.json")
        << nlohmann::json({{"desktopFolders", {(home / "music").string()}}}).dump();
  }

  void startProgram(DesktopOptions options) {
    desktop = std::make_unique<DesktopSession>(options);
    program = desktop->start(
        HV_PROGRAM, {"ASAN_OPTIONS=intercept_tls_get_addr=0:detect_leaks=0",
                     "HARMOVIA_AUDIO_SINK=fakesink sync=true",
                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                     "XDG_DATA_HOME=" + (home / "data").string()});
    // A sanitised start on a busy machine can take several seconds.
    ASSERT_TRUE(program->waitForLine("First frame drawn", 60s));
    app = desktop->application(program->pid(), 30s);
    ASSERT_TRUE(app) << "the program is not on the accessibility bus";
  }

  void dump(const Accessible& object, int depth = 0) {
    const Seen seen = DesktopSession::see(object);
    std::string acts;
    for (auto& a : DesktopSession::actions(object)) acts += a + ",";
    std::printf("%*s[%s] '%s' %d,%d %dx%d%s%s%s {%s}\n", depth * 2, "", seen.role.c_str(),
                seen.name.c_str(), seen.x, seen.y, seen.width, seen.height,
                seen.focused ? " F" : "", seen.selected ? " S" : "", seen.showing ? "" : " hidden",
                acts.c_str());
    if (depth > 1 && !seen.showing) return;
    const int count = atspi_accessible_get_child_count(object.get(), nullptr);
    for (int index = 0; index < count; ++index) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object.get(), index, nullptr);
      if (!child) continue;
      dump(Accessible(child, g_object_unref), depth + 1);
    }
  }

  std::filesystem::path home;
  std::unique_ptr<DesktopSession> desktop;
  std::unique_ptr<ChildProcess> program;
  Accessible app;
};

TEST_F(HandsTest, Explore) {
  writeLibrary();
  startProgram({});
  desktop->settle(2000ms);
  dump(app);
  for (int i = 0; i < 8; ++i) {
    desktop->key("Tab");
    auto f = desktop->focused();
    std::printf("focus: %s '%s'\n", f ? f->role.c_str() : "-", f ? f->name.c_str() : "-");
  }
}

}  // namespace
}  // namespace hv::test

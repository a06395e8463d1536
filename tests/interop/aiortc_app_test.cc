// Another WebRTC stack as the app: a Python client on aiortc, written from the link
// document alone, pairs with Harmovia Server through the relay and reads a song over the
// direct connection. Skipped where aiortc is not installed.
#include "tests/companion/companion_fixture.h"

namespace hv::test {
namespace {

constexpr int skippedStatus = 77;

using AiortcAppTest = CompanionTest;

TEST_F(AiortcAppTest, AnAppOnAnotherWebRtcStackPairsAndReadsASongByTheDocumentAlone) {
  // A song of a few answer frames, so that the app must put the read together; bytes that
  // differ at every offset, so that a frame out of place shows.
  const fs::path song = music / "Jazz/Kind of Blue/03.mp3";
  writeSongFile(song, "Blue in Green", "Miles Davis", "Kind of Blue");
  std::ofstream tail(song, std::ios::binary | std::ios::app);
  for (int i = 0; i < 200'000; ++i) tail.put(static_cast<char>(i * 7 % 251));
  tail.close();

  auto companion = startCompanion();
  ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 3 songs", 20s));

  ChildProcess app(
      HV_SYSTEM_PYTHON,
      {HV_AIORTC_APP, "--relay", relay.url(), "--code", companion->showCode(), "--name", "Den PC",
       "--songs", "3", "--title", "Blue in Green", "--file", song.string()},
      {}, ChildProcess::Lines::outputAndErrors);
  const auto status = app.waitForExit(100s);
  std::string said;
  for (const auto& line : app.lines()) said += line + "\n";
  ASSERT_TRUE(status) << "the app did not finish in time:\n" << said;
  if (*status == skippedStatus) GTEST_SKIP() << said;
  EXPECT_EQ(*status, 0) << said;
}

}  // namespace
}  // namespace hv::test

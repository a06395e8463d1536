// The app and the companion behind real NATs: the relay and coturn on the lab's public
// network, Harmovia Server at home, and the app's registry of computers in the car, each a
// process in its namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/media/media_fixtures.h"
#include "tests/support/lab_computer.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCannotConnect =
    "Couldn’t connect directly to Den PC from this network. See \"Can’t connect\" in Harmovia "
    "Server’s help.";
const LabPrograms kPrograms{HV_RELAY_PROGRAM, HV_COMPANION_PROGRAM, HV_LAB_APP};

// The number after `prefix` in the first line of `process` that starts with it; none when
// no line does.
std::optional<double> numberAfter(const ChildProcess& process, const std::string& prefix) {
  for (const auto& line : process.lines())
    if (line.starts_with(prefix)) return std::stod(line.substr(prefix.size()));
  return std::nullopt;
}

bool said(const ChildProcess& process, const std::string& line) {
  const auto& lines = process.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The app's diagnostic when the relay gave it no TURN servers.
bool wentWithoutTurn(const ChildProcess& app) {
  return std::any_of(app.lines().begin(), app.lines().end(), [](const std::string& line) {
    return line.starts_with("the app got no TURN servers from the relay");
  });
}

class LabAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetLab::unavailable()) GTEST_SKIP() << "Skipped: " << *why;
  }
};

// One lab for the whole story: the car's symmetric NAT against the home's ordinary one.
TEST_F(LabAppTest, BehindTheCarsNatTheAppReachesItsComputerOnlyThroughTheRelaysTurnServer) {
  LabWithComputer world(NetLab::Nat::symmetric, kPrograms);

  // A relay that offers no TURN server: no direct pair works, and the user hears why.
  world.startRelay(false);
  world.startCompanion();
  {
    auto app = world.startApp();
    ASSERT_TRUE(app->waitForExit(60s)) << allLinesOf(*app);
    EXPECT_TRUE(said(*app, std::string("FAILED ") + kCannotConnect)) << allLinesOf(*app);
    EXPECT_TRUE(app->waitForLine("LOG Den PC: connecting failed: ", 0s)) << allLinesOf(*app);
    EXPECT_TRUE(wentWithoutTurn(*app)) << allLinesOf(*app);
  }

  // With the relay's TURN servers both sides use coturn; the song is read whole, and the
  // car then moves to another address mid-song and reads on from where it was.
  world.startRelay(true);
  world.startCompanion();
  const auto moved = world.folder.path() / "moved";
  auto app = world.startApp({"--move-file", moved.string()});
  ASSERT_TRUE(app->waitForLine("HALF", 60s)) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "PAIRED Den PC")) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "SYNCED 1")) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "PATH relayed")) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "STATUS relayed=1")) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "LOG Den PC: connected (through the relay server)")) << allLinesOf(*app);
  EXPECT_FALSE(wentWithoutTurn(*app)) << "the app has the relay's TURN servers" << allLinesOf(*app);

  world.lab.moveCar(3);
  std::ofstream(moved) << "moved\n";
  ASSERT_TRUE(app->waitForExit(60s)) << allLinesOf(*app);
  EXPECT_TRUE(app->waitForLine("READ ", 0s)) << allLinesOf(*app);
  EXPECT_EQ(world.readByApp(), world.song()) << "byte for byte, across the move";
  // The old path went with the address; a new connection carried the rest.
  EXPECT_TRUE(said(*app, "LOG Den PC: dropping connection (no answer after a network change)"))
      << allLinesOf(*app);
  const auto& lines = app->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string("LOG Den PC: connected (through the relay server)")),
            2)
      << allLinesOf(*app);
}

// The engine plays the computer's song on real players; the car moves to another address
// mid-song, and the song's next bytes (from a skip ahead) must come over a new connection on
// the new path. Heard, the change has the connection checked and made again while the song
// waits; unheard (a second NAT, the same local address), the read on the dead path stalls
// and the song is held until the computer can be reached again.
struct CarMove {
  const char* heard;
  bool held;
};

class MidSongMoveTest : public LabAppTest, public ::testing::WithParamInterface<CarMove> {};

TEST_P(MidSongMoveTest, AMoveMidSongGoesOnFromWhereTheSongWasOverANewConnection) {
  const CarMove& move = GetParam();
  LabWithComputer world(NetLab::Nat::symmetric, kPrograms, 0);
  std::filesystem::copy_file(generatedAudio().longMp3, world.songFile(),
                             std::filesystem::copy_options::overwrite_existing);
  world.startRelay(true);
  world.startCompanion();
  const auto moved = world.folder.path() / "moved";
  auto player =
      world.startApp({"--move-file", moved.string(), "--heard", move.heard}, HV_LAB_PLAYER);
  ASSERT_TRUE(player->waitForLine("PLAYING ", 90s)) << allLinesOf(*player);

  world.lab.moveCar(3);
  std::ofstream(moved) << "moved\n";
  ASSERT_TRUE(player->waitForExit(120s)) << allLinesOf(*player);
  const auto held = numberAfter(*player, "HELD ");
  const auto continued = numberAfter(*player, "CONTINUED ");
  const auto later = numberAfter(*player, "LATER ");
  ASSERT_TRUE(continued && later) << allLinesOf(*player);
  EXPECT_EQ(held.has_value(), move.held) << allLinesOf(*player);
  // Heard on from the place the listener skipped to, not from the start.
  if (held) {
    EXPECT_GE(*held, 19.0) << allLinesOf(*player);
  }
  EXPECT_GE(*continued, 20.0) << allLinesOf(*player);
  EXPECT_LT(*continued, 26.0) << allLinesOf(*player);
  EXPECT_GT(*later, *continued + 1) << "it plays on" << allLinesOf(*player);
  EXPECT_TRUE(said(*player, "PATH relayed")) << allLinesOf(*player);
  const auto& lines = player->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string("LOG Den PC: connected (through the relay server)")),
            2)
      << allLinesOf(*player);
}

std::string nameOf(const ::testing::TestParamInfo<CarMove>& move) {
  return move.param.heard[0] == 'y' ? "Heard" : "Unheard";
}

INSTANTIATE_TEST_SUITE_P(Car, MidSongMoveTest,
                         ::testing::Values(CarMove{"yes", false}, CarMove{"no", true}), nameOf);

TEST_F(LabAppTest, BetweenTwoOrdinaryNatsTheAppConnectsDirectlyAlthoughTurnIsOffered) {
  LabWithComputer world(NetLab::Nat::ordinary, kPrograms);
  world.startRelay(true);
  world.startCompanion();
  auto app = world.startApp();
  ASSERT_TRUE(app->waitForExit(60s)) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "PATH direct")) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "STATUS relayed=0")) << allLinesOf(*app);
  EXPECT_TRUE(said(*app, "LOG Den PC: connected (direct)")) << allLinesOf(*app);
  EXPECT_EQ(world.readByApp(), world.song());
}

}  // namespace
}  // namespace hv::test

// The app and the companion behind real NATs: the relay and coturn on the lab's public
// network, Harmovia Server at home, and the app's registry of computers in the car, each a
// process in its namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "tests/support/fixture_songs.h"
#include "tests/support/net_lab.h"
#include "tests/support/net_lab_peers.h"
#include "tests/support/temp_folder.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using Host = NetLab::Host;

constexpr const char* kRelayUrl = "http://198.51.100.2:8790/harmovia/api";
constexpr const char* kCannotConnect =
    "Couldn’t connect directly to Den PC from this network. See \"Can’t connect\" in Harmovia "
    "Server’s help.";

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool said(const ChildProcess& process, const std::string& line) {
  const auto& lines = process.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string allOf(const ChildProcess& process) {
  std::string text;
  for (const auto& line : process.lines()) text += "\n  " + line;
  return text;
}

// One lab with the relay, coturn and a companion with one song of a few MiB.
class LabWithComputer {
 public:
  explicit LabWithComputer(NetLab::Nat carNat)
      : lab(carNat), turn(lab, NetLabPeers::kSecret, folder.path()) {
    const auto song = music() / "Jazz/01.mp3";
    writeSongFile(song, "So What", "Miles Davis", "Kind of Blue");
    std::string padding(4 << 20, '\0');
    std::mt19937 random(7);
    for (auto& byte : padding) byte = static_cast<char>(random());
    std::ofstream(song, std::ios::binary | std::ios::app) << padding;
    std::ofstream(folder.path() / "turn.secret") << NetLabPeers::kSecret << "\n";
  }

  std::filesystem::path music() const { return folder.path() / "music"; }
  std::string song() const { return fileText(music() / "Jazz/01.mp3"); }

  // The relay, offering the lab's coturn or not; one at a time, on one database.
  void startRelay(bool offerTurn) {
    relay.reset();
    std::vector<std::string> options = {"--listen", "198.51.100.2:8790", "--db",
                                        "sqlite:" + (folder.path() / "relay.db").string()};
    if (offerTurn)
      options.insert(options.end(),
                     {"--turn", turn.uri("udp"), "--turn", turn.uri("tcp"), "--turn-secret-file",
                      (folder.path() / "turn.secret").string(), "--turn-lifetime", "600"});
    relay =
        lab.start(Host::server, HV_RELAY_PROGRAM, options, ChildProcess::Lines::outputAndErrors);
    if (!relay->waitForLine("harmovia-relay listening on", 20s))
      throw std::runtime_error("the relay did not start" + allOf(*relay));
  }

  // Harmovia Server at home, its data kept across restarts.
  void startCompanion() {
    companion.reset();
    companion =
        lab.start(Host::home, "/usr/bin/env",
                  {"HARMOVIA_STUN_SERVERS=" + turn.stunUri(), HV_COMPANION_PROGRAM, "--music",
                   music().string(), "--data", (folder.path() / "companion").string(), "--relay",
                   kRelayUrl, "--name", "Den PC", "--port", "0", "--rescan-seconds", "1"},
                  ChildProcess::Lines::outputAndErrors);
    const std::string prefix = "harmovia-server page on http://127.0.0.1:";
    const auto line = companion->waitForLine(prefix, 20s);
    if (!line) throw std::runtime_error("the companion did not start" + allOf(*companion));
    pagePort = line->substr(prefix.size(), line->size() - prefix.size() - 1);
    if (!companion->waitForLine("harmovia-server library: 1 songs", 20s))
      throw std::runtime_error("the companion did not read its song" + allOf(*companion));
  }

  // A code, as `harmovia-server pair` prints it at home.
  std::string code() {
    auto pair =
        lab.start(Host::home, HV_COMPANION_PROGRAM,
                  {"pair", "--port", pagePort, "--data", (folder.path() / "companion").string()});
    pair->waitForExit(10s);
    if (pair->lines().empty()) throw std::runtime_error("no code was printed");
    return pair->lines().front();
  }

  // The app in the car: pairs with a new code, syncs and reads the song.
  std::unique_ptr<ChildProcess> startApp(const std::vector<std::string>& extra = {}) {
    const auto appFolder = folder.path() / ("app" + std::to_string(++_apps));
    std::filesystem::create_directories(appFolder);
    std::vector<std::string> arguments = {
        appFolder.string(), "--relay", kRelayUrl, "--code", code(), "--stun", turn.stunUri()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    lastApp = appFolder;
    return lab.start(Host::car, HV_LAB_APP, arguments);
  }
  std::string readByApp() const { return fileText(lastApp / "read.bin"); }

  TempFolder folder;
  NetLab lab;
  LabTurnServer turn;
  std::unique_ptr<ChildProcess> relay;
  std::unique_ptr<ChildProcess> companion;
  std::string pagePort;
  std::filesystem::path lastApp;

 private:
  int _apps = 0;
};

class LabAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetLab::unavailable()) GTEST_SKIP() << "Skipped: " << *why;
  }
};

// One lab for the whole story: the car's symmetric NAT against the home's ordinary one.
TEST_F(LabAppTest, BehindTheCarsNatTheAppReachesItsComputerOnlyThroughTheRelaysTurnServer) {
  LabWithComputer world(NetLab::Nat::symmetric);

  // A relay that offers no TURN server: no direct pair works, and the user hears why.
  world.startRelay(false);
  world.startCompanion();
  {
    auto app = world.startApp();
    ASSERT_TRUE(app->waitForExit(60s)) << allOf(*app);
    EXPECT_TRUE(said(*app, std::string("FAILED the sync failed: ") + kCannotConnect))
        << allOf(*app);
    EXPECT_TRUE(app->waitForLine("LOG Den PC: connecting failed: ", 0s)) << allOf(*app);
  }

  // With the relay's TURN servers both sides use coturn; the song is read whole, and the
  // car then moves to another address mid-song and reads on from where it was.
  world.startRelay(true);
  world.startCompanion();
  const auto moved = world.folder.path() / "moved";
  auto app = world.startApp({"--move-file", moved.string()});
  ASSERT_TRUE(app->waitForLine("HALF", 60s)) << allOf(*app);
  EXPECT_TRUE(said(*app, "PAIRED Den PC")) << allOf(*app);
  EXPECT_TRUE(said(*app, "SYNCED 1")) << allOf(*app);
  EXPECT_TRUE(said(*app, "PATH relayed")) << allOf(*app);
  EXPECT_TRUE(said(*app, "STATUS relayed=1")) << allOf(*app);
  EXPECT_TRUE(said(*app, "LOG Den PC: connected (through the relay server)")) << allOf(*app);

  world.lab.moveCar(3);
  std::ofstream(moved) << "moved\n";
  ASSERT_TRUE(app->waitForExit(60s)) << allOf(*app);
  EXPECT_TRUE(app->waitForLine("READ ", 0s)) << allOf(*app);
  EXPECT_EQ(world.readByApp(), world.song()) << "byte for byte, across the move";
  // The old path went with the address; a new connection carried the rest.
  EXPECT_TRUE(said(*app, "LOG Den PC: dropping connection (no answer after a network change)"))
      << allOf(*app);
  const auto& lines = app->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string("LOG Den PC: connected (through the relay server)")),
            2)
      << allOf(*app);
}

TEST_F(LabAppTest, BetweenTwoOrdinaryNatsTheAppConnectsDirectlyAlthoughTurnIsOffered) {
  LabWithComputer world(NetLab::Nat::ordinary);
  world.startRelay(true);
  world.startCompanion();
  auto app = world.startApp();
  ASSERT_TRUE(app->waitForExit(60s)) << allOf(*app);
  EXPECT_TRUE(said(*app, "PATH direct")) << allOf(*app);
  EXPECT_TRUE(said(*app, "STATUS relayed=0")) << allOf(*app);
  EXPECT_TRUE(said(*app, "LOG Den PC: connected (direct)")) << allOf(*app);
  EXPECT_EQ(world.readByApp(), world.song());
}

}  // namespace
}  // namespace hv::test

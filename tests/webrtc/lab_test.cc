// Two webrtcbin peers behind real NATs in network namespaces, with coturn on the public
// network and TURN credentials made by the relay service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/platform/peer_connection.h"
#include "tests/support/net_lab_peers.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using Host = NetLab::Host;
using nlohmann::json;

// Long enough for ICE through coturn (about 1.5 s here); short, since a pair that cannot
// work is waited out.
constexpr auto kWait = 4s;
// A peer may use up its own wait three times over (making the offer, waiting for the answer,
// waiting for the channel to open) and then spend 3 s closing, so with 4 s waits the meeting needs
// a limit above 15 s.
constexpr auto kMeetingLimit = 20s;

// Wall-clock time, since the expiry of TURN credentials is judged against the time of day; a
// steady clock's count would mean nothing there.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class NetLabTest : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so nothing touches `peers`, which is
  // still null.
  void SetUp() override {
    if (auto why = NetLab::unavailable()) GTEST_SKIP() << "Skipped: " << *why;
  }
  // Must come first in each test, since the NAT in front of the car differs between tests and
  // `peers` is null until then.
  void build(NetLab::Nat carNat) {
    peers = std::make_unique<NetLabPeers>(carNat, HV_LAB_PEER, kWait);
  }
  // Reads what the last meet() left behind; a file that was never written gives an empty string,
  // not an error.
  std::string meetingFile(const char* name) const {
    std::ifstream in(peers->lastMeeting() / name);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
  }

  std::unique_ptr<NetLabPeers> peers;
};

TEST_F(NetLabTest, BehindTheCarsSymmetricNatStunFindsAnAddressButNoPairWorks) {
  build(NetLab::Nat::symmetric);
  // One socket asks two STUN servers which outside port it has.
  const auto mapped = [&](Host host) {
    // The probe sends from one socket to both servers, trying each up to five times for 300 ms, so
    // about 3 s at worst fits in the 5 s. A server that stays silent is reported as port 0.
    return peers
        ->run(host,
              {"probe", NetLab::kServerAddress, NetLab::kSecondServerAddress,
               std::to_string(LabTurnServer::kPort)},
              5s)
        .line("MAPPED ");
  };
  const std::string car = mapped(Host::car);
  const std::string home = mapped(Host::home);
  int carFirst = 0, carSecond = 0, homeFirst = 0, homeSecond = 0;
  ASSERT_EQ(std::sscanf(car.c_str(), "MAPPED %d %d", &carFirst, &carSecond), 2) << car;
  ASSERT_EQ(std::sscanf(home.c_str(), "MAPPED %d %d", &homeFirst, &homeSecond), 2) << home;
  EXPECT_NE(carFirst, 0);
  EXPECT_NE(carFirst, carSecond) << "the car's NAT is symmetric: a port per destination";
  // Without this, two unanswered requests would give 0 and 0 and pass the equality below.
  EXPECT_NE(homeFirst, 0);
  EXPECT_EQ(homeFirst, homeSecond) << "the home NAT keeps one port for all destinations";

  const auto [car_, home_] = peers->meet(peers->servers(), peers->servers(), kMeetingLimit);
  EXPECT_TRUE(car_.outcome().starts_with("FAILED")) << car_.outcome();
  EXPECT_TRUE(home_.outcome().starts_with("FAILED")) << home_.outcome();
  // Tells a failed pairing from failed gathering: the peers would also fail to meet if STUN had
  // found nothing.
  EXPECT_TRUE(platform::hasPublicAddress({"offer", meetingFile("offer.sdp")}))
      << "STUN worked, only the pairs did not\n"
      << meetingFile("offer.sdp");
}

TEST_F(NetLabTest, WithTheRelaysTurnCredentialsTheyConnectThroughCoturn) {
  build(NetLab::Nat::symmetric);
  const json carTurn = peers->credentialsFromRelay(unixNow(), 1);
  const json homeTurn = peers->credentialsFromRelay(unixNow(), 2);
  const auto [car, home] =
      peers->meet(peers->servers(carTurn), peers->servers(homeTurn), kMeetingLimit);
  // Only the start is compared, because the line goes on with timings that differ from run to run.
  EXPECT_TRUE(car.outcome().starts_with("OPEN relayed")) << car.outcome();
  EXPECT_TRUE(home.outcome().starts_with("OPEN relayed")) << home.outcome();
}

TEST_F(NetLabTest, CoturnRefusesCredentialsOnceTheyExpire) {
  build(NetLab::Nat::symmetric);
  // Gathers on the car alone, with no partner; the result is a line such as "CANDIDATES host=1
  // srflx=1 relay=0".
  const auto gathered = [&](const json& turnAnswer) {
    std::vector<std::string> options = {"gather"};
    for (const auto& option : peers->servers(turnAnswer)) options.push_back(option);
    return peers->run(Host::car, options, 10s).outcome();
  };
  const std::int64_t now = unixNow();
  // The password holds characters that need encoding: taken at all, it was encoded right.
  const json fresh = peers->credentialsFromRelay(now, 3);
  ASSERT_NE(fresh["credential"].get<std::string>().find_first_of("/+="), std::string::npos)
      << fresh["credential"];
  const std::string taken = gathered(fresh);
  // Needed before the next check: a "FAILED" line holds no " relay=0" either and would pass it.
  EXPECT_TRUE(taken.starts_with("CANDIDATES")) << taken;
  EXPECT_EQ(taken.find(" relay=0"), std::string::npos) << taken;
  // Issued one second longer ago than the lifetime, so they ran out a second before `now`.
  const std::string expired =
      gathered(peers->credentialsFromRelay(now - NetLabPeers::kLifetime - 1, 3));
  EXPECT_NE(expired.find(" relay=0"), std::string::npos) << expired;
}

// A caller whose gathering found no public address gives the next index next time.
TEST_F(NetLabTest, TheNextStunServerIsAskedWhenTheFirstFindsNoPublicAddress) {
  build(NetLab::Nat::symmetric);
  const std::string dead = std::string("stun:") + NetLab::kServerAddress + ":3479";
  // Both servers are listed in both runs and only the index changes, so a different result comes
  // from the choice of server.
  const auto gathered = [&](const char* index) {
    return peers
        ->run(Host::car,
              {"gather", "--stun", dead, "--stun", peers->turn.stunUri(), "--stun-index", index,
               "--wait", "4"},
              10s)
        .outcome();
  };
  const std::string first = gathered("0");
  EXPECT_NE(first.find(" srflx=0"), std::string::npos) << first;
  const std::string next = gathered("1");
  EXPECT_TRUE(next.starts_with("CANDIDATES")) << next;
  EXPECT_EQ(next.find(" srflx=0"), std::string::npos) << next;
}

TEST_F(NetLabTest, BetweenTwoOrdinaryNatsThePathIsDirectAlthoughTurnIsOffered) {
  build(NetLab::Nat::ordinary);
  // Both sides hold TURN credentials, so a relayed path is on offer too; ICE ranks relayed
  // candidates lowest.
  const auto [car, home] =
      peers->meet(peers->servers(peers->credentialsFromRelay(unixNow(), 1)),
                  peers->servers(peers->credentialsFromRelay(unixNow(), 2)), kMeetingLimit);
  EXPECT_TRUE(car.outcome().starts_with("OPEN direct")) << car.outcome();
  EXPECT_TRUE(home.outcome().starts_with("OPEN direct")) << home.outcome();
}

}  // namespace
}  // namespace hv::test

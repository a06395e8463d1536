// Two webrtcbin peers behind real NATs in network namespaces, with coturn on the public
// network and TURN credentials made by the relay service.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/platform/peer_connection.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "server/relay/relay_service.h"
#include "server/relay/sqlite_database.h"
#include "tests/support/net_lab.h"
#include "tests/support/temp_folder.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using Host = NetLab::Host;
using nlohmann::json;

constexpr const char* kSecret = "the lab's shared TURN secret";
// Long enough for ICE through coturn; short, since a failing pair waits it out.
constexpr const char* kWait = "4";

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class NetLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetLab::unavailable()) GTEST_SKIP() << "Skipped: " << *why;
  }

  void build(NetLab::Nat carNat) {
    lab = std::make_unique<NetLab>(carNat);
    turn = std::make_unique<LabTurnServer>(*lab, kSecret, folder.path());
  }

  /// What the relay hands a paired app that asks for TURN servers at `now`.
  json credentialsFromRelay(std::int64_t now, std::uint8_t seed) {
    relay::SqliteDatabase database((folder.path() / "relay.db").string());
    relay::RelayStore store(database);
    relay::RelayService service(store, crypto, [now] { return now; });
    service.offerTurn(relay::TurnCredentials({turn->uri("udp"), turn->uri("tcp")}, kSecret, 600));
    const auto keys = crypto.keyPairFromSeed({seed});
    store.pair(link::toBase64(keys.publicKey), "Qm9iJ3MgY29tcHV0");
    const auto envelope =
        link::signRequest(crypto, keys, "turn/credentials", "{}", now, link::newNonce(crypto));
    const relay::RelayReply reply = service.handle("turn/credentials", envelope.toJson());
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return json::parse(reply.body.dump());
  }

  /// The options that give a lab peer the lab's STUN server and the TURN servers of `turnAnswer`.
  std::vector<std::string> servers(const json& turnAnswer = json()) const {
    std::vector<std::string> options = {"--stun", turn->stunUri(), "--wait", kWait};
    if (turnAnswer.is_null()) return options;
    for (const auto& uri : turnAnswer["urls"])
      options.insert(options.end(),
                     {"--turn", uri.get<std::string>(), turnAnswer["username"].get<std::string>(),
                      turnAnswer["credential"].get<std::string>()});
    return options;
  }

  /// Starts an offering peer in the car and an answering one at home; gives what each said.
  std::pair<std::string, std::string> meet(const std::vector<std::string>& car,
                                           const std::vector<std::string>& home) {
    std::vector<std::string> offer = {"offer", folder.path().string()};
    offer.insert(offer.end(), car.begin(), car.end());
    std::vector<std::string> answer = {"answer", folder.path().string()};
    answer.insert(answer.end(), home.begin(), home.end());
    auto offerer = lab->start(Host::car, HV_LAB_PEER, offer);
    auto answerer = lab->start(Host::home, HV_LAB_PEER, answer);
    const auto said = [](ChildProcess& peer) {
      auto line = peer.waitForLine("OPEN", 15s);
      if (!line && !peer.lines().empty()) return peer.lines().back();
      return line.value_or("(nothing)");
    };
    const std::string offered = said(*offerer);
    const std::string answered = said(*answerer);
    return {offered, answered};
  }

  std::string file(const char* name) const {
    std::ifstream in(folder.path() / name);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
  }

  const platform::SodiumCrypto crypto;
  TempFolder folder;
  std::unique_ptr<NetLab> lab;
  std::unique_ptr<LabTurnServer> turn;
};

TEST_F(NetLabTest, BehindTheCarsSymmetricNatStunFindsAnAddressButNoPairWorks) {
  build(NetLab::Nat::symmetric);
  const auto mapped = [&](Host host) {
    auto prober = lab->start(host, HV_LAB_PEER,
                             {"probe", NetLab::kServerAddress, NetLab::kSecondServerAddress,
                              std::to_string(LabTurnServer::kPort)});
    return prober->waitForLine("MAPPED ", 5s).value_or("no answer");
  };
  const std::string car = mapped(Host::car);
  const std::string home = mapped(Host::home);
  int carFirst = 0, carSecond = 0, homeFirst = 0, homeSecond = 0;
  ASSERT_EQ(std::sscanf(car.c_str(), "MAPPED %d %d", &carFirst, &carSecond), 2) << car;
  ASSERT_EQ(std::sscanf(home.c_str(), "MAPPED %d %d", &homeFirst, &homeSecond), 2) << home;
  EXPECT_NE(carFirst, 0);
  EXPECT_NE(carFirst, carSecond) << "the car's NAT is symmetric: a port per destination";
  EXPECT_NE(homeFirst, 0);
  EXPECT_EQ(homeFirst, homeSecond) << "the home NAT keeps one port for all destinations";

  const auto [offered, answered] = meet(servers(), servers());
  EXPECT_TRUE(offered.starts_with("FAILED")) << offered;
  EXPECT_TRUE(answered.starts_with("FAILED")) << answered;
  EXPECT_TRUE(platform::hasPublicAddress({"offer", file("offer.sdp")}))
      << "STUN worked, only the pairs did not\n"
      << file("offer.sdp");
}

TEST_F(NetLabTest, WithTheRelaysTurnCredentialsTheyConnectThroughCoturn) {
  build(NetLab::Nat::symmetric);
  const json carTurn = credentialsFromRelay(unixNow(), 1);
  const json homeTurn = credentialsFromRelay(unixNow(), 2);
  ASSERT_NE(carTurn["credential"].get<std::string>().find_first_of("/+="), std::string::npos)
      << "a password that needs encoding: " << carTurn["credential"];
  const auto [offered, answered] = meet(servers(carTurn), servers(homeTurn));
  EXPECT_TRUE(offered.starts_with("OPEN relayed")) << offered;
  EXPECT_TRUE(answered.starts_with("OPEN relayed")) << answered;
}

TEST_F(NetLabTest, CoturnRefusesCredentialsOnceTheyExpire) {
  build(NetLab::Nat::symmetric);
  const auto gathered = [&](const json& turnAnswer) {
    std::vector<std::string> options = {"gather"};
    for (const auto& option : servers(turnAnswer)) options.push_back(option);
    auto peer = lab->start(Host::car, HV_LAB_PEER, options);
    return peer->waitForLine("CANDIDATES", 10s).value_or("no candidates");
  };
  const std::int64_t now = unixNow();
  const std::string fresh = gathered(credentialsFromRelay(now, 1));
  EXPECT_TRUE(fresh.starts_with("CANDIDATES")) << fresh;
  EXPECT_EQ(fresh.find(" relay=0"), std::string::npos) << fresh;
  const std::string expired = gathered(credentialsFromRelay(now - 601, 1));
  EXPECT_NE(expired.find(" relay=0"), std::string::npos) << expired;
}

TEST_F(NetLabTest, BetweenTwoOrdinaryNatsThePathIsDirectAlthoughTurnIsOffered) {
  build(NetLab::Nat::ordinary);
  const auto [offered, answered] = meet(servers(credentialsFromRelay(unixNow(), 1)),
                                        servers(credentialsFromRelay(unixNow(), 2)));
  EXPECT_TRUE(offered.starts_with("OPEN direct")) << offered;
  EXPECT_TRUE(answered.starts_with("OPEN direct")) << answered;
}

}  // namespace
}  // namespace hv::test

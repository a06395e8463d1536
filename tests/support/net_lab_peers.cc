/*
 * Runs a peer program in the car's and the home's namespaces and collects the lines it prints.
 * credentialsFromRelay gets TURN credentials from a relay service run in this process, and servers
 * turns that answer into command-line options that can go into the argument lists for meet,
 * meetAtOnce or run. The two peers of a meeting are given the same fresh folder, one as offer and
 * one as answer.
 */
#include "tests/support/net_lab_peers.h"

#include <memory>
#include <stdexcept>

#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "server/relay/relay_service.h"
#include "server/relay/sqlite_database.h"

namespace hv::test {

std::string PeerSaid::line(std::string_view prefix) const {
  for (const auto& line : lines)
    if (line.starts_with(prefix)) return line;
  return {};
}

// The first OPEN or FAILED line decides. Without one, the last line tells how far the peer got.
std::string PeerSaid::outcome() const {
  for (const auto& line : lines)
    if (line.starts_with("OPEN") || line.starts_with("FAILED")) return line;
  return lines.empty() ? "(nothing)" : lines.back();
}

// Members are initialised in the order of their declaration, so lab and folder must be declared
// before turn, which uses both.
NetLabPeers::NetLabPeers(NetLab::Nat carNat, std::string program, std::chrono::milliseconds wait,
                         std::optional<NetLab::CarLink> carLink)
    : lab(carNat, carLink),
      turn(lab, kSecret, folder.path()),
      _program(std::move(program)),
      _wait(wait) {}

nlohmann::json NetLabPeers::credentialsFromRelay(std::int64_t now, std::uint8_t seed) {
  relay::SqliteDatabase database((folder.path() / "relay.db").string());
  relay::RelayStore store(database);
  // The service's clock stands still at now, the time the request is signed with too. It shares
  // kSecret with coturn, which checks the credentials by that secret alone.
  relay::RelayService service(store, _crypto, [now] { return now; });
  service.offerTurn(relay::TurnCredentials({turn.uri("udp"), turn.uri("tcp")}, kSecret, kLifetime));
  const auto keys = _crypto.keyPairFromSeed({seed});
  store.pair(link::toBase64(keys.publicKey), "Qm9iJ3MgY29tcHV0");
  const auto envelope =
      link::signRequest(_crypto, keys, "turn/credentials", "{}", now, link::newNonce(_crypto));
  const relay::RelayReply reply = service.handle("turn/credentials", envelope.toJson());
  if (reply.status != 200) throw std::runtime_error("the relay refused: " + reply.body.dump());
  return nlohmann::json::parse(reply.body.dump());
}

// A null answer leaves STUN only. Otherwise it must hold urls, username and credential; each URL
// adds four arguments, so two URLs make 4 + 8 = 12. The wait is passed in seconds: 2500 ms becomes
// 2.5.
std::vector<std::string> NetLabPeers::servers(const nlohmann::json& turnAnswer) const {
  std::vector<std::string> options = {"--stun", turn.stunUri(), "--wait",
                                      std::to_string(_wait.count() / 1000.0)};
  if (turnAnswer.is_null()) return options;
  for (const auto& uri : turnAnswer["urls"])
    options.insert(options.end(),
                   {"--turn", uri.get<std::string>(), turnAnswer["username"].get<std::string>(),
                    turnAnswer["credential"].get<std::string>()});
  return options;
}

std::pair<PeerSaid, PeerSaid> NetLabPeers::meet(const std::vector<std::string>& car,
                                                const std::vector<std::string>& home,
                                                std::chrono::milliseconds limit) {
  return meetAtOnce({{car, home}}, limit).front();
}

std::vector<std::pair<PeerSaid, PeerSaid>> NetLabPeers::meetAtOnce(
    const std::vector<Meeting>& meetings, std::chrono::milliseconds limit) {
  std::vector<std::pair<std::unique_ptr<ChildProcess>, std::unique_ptr<ChildProcess>>> peers;
  for (const auto& [car, home] : meetings) {
    // The counter is not reset between calls, so a meeting does not find files of an earlier one.
    _meeting = folder.path() / ("meeting-" + std::to_string(++_meetings));
    std::filesystem::create_directories(_meeting);
    std::vector<std::string> offer = {"offer", _meeting.string()};
    offer.insert(offer.end(), car.begin(), car.end());
    std::vector<std::string> answer = {"answer", _meeting.string()};
    answer.insert(answer.end(), home.begin(), home.end());
    auto offerer = lab.start(NetLab::Host::car, _program, offer);
    peers.emplace_back(std::move(offerer), lab.start(NetLab::Host::home, _program, answer));
  }
  // One deadline covers all the peers, which are already running side by side. With a limit of 10
  // s, a first peer that takes 4 s leaves 6 s for the rest; once time is up, the wait is zero, not
  // negative.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [deadline] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  std::vector<std::pair<PeerSaid, PeerSaid>> said;
  for (auto& [offerer, answerer] : peers) {
    // The result is not checked: a peer still running at the deadline is reported with the lines
    // it has printed so far.
    offerer->waitForExit(left());
    answerer->waitForExit(left());
    said.emplace_back(PeerSaid{offerer->lines()}, PeerSaid{answerer->lines()});
  }
  return said;
}

PeerSaid NetLabPeers::run(NetLab::Host host, const std::vector<std::string>& arguments,
                          std::chrono::milliseconds limit) {
  auto peer = lab.start(host, _program, arguments);
  peer->waitForExit(limit);
  return PeerSaid{peer->lines()};
}

}  // namespace hv::test

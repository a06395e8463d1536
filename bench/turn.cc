// Two bare webrtcbin peers in the network lab of the tests (namespaces, a home NAT, a
// symmetric car NAT, coturn on the public network; needs root), each a child process in
// its namespace, with TURN credentials from the relay service.
//
//   peer_open_turn_ms: the car's offerer from making its offer to the channel open through
//     coturn, gathering and the answer included (median of 5)
//   peer_open_turn_after_answer_ms: the part after the answer came (median of 5)
//   peer_read_turn_mb_per_s: 64 MiB from the car to home through coturn, 64 KiB messages
//     paced by the buffered amount, first byte to last (median of 3)
//   peer_open_direct_ms: the same open between two ordinary NATs, TURN offered and not
//     used (median of 5)
//   peer_read_lossy_mb_per_s: 2 MiB through coturn with the car's cable delaying each way by
//     50 ms and losing 2 % (VDE hubs joined by a wirefilter), once
//   peer_read_lossy_4_at_once_mb_per_s: four pairs of peers at once on that cable, 1 MiB
//     each, the sum of their rates: each peer connection is an SCTP association with a
//     congestion window of its own, which the loss keeps small
//
// And the real app (its registry of computers, the lab app program in the car) with the
// real relay and Harmovia Server (at home), each pairing anew:
//   pc_connect_turn_ms: pairing done to the first hello answered over the relayed path
//     (median of 3)
//   pc_read_turn_mb_per_s: a 64 MiB song read whole through coturn (median of 3)
//   pc_connect_direct_ms: the same connect between two ordinary NATs, TURN offered and not
//     used (median of 3)
//   pc_read_lossy_mb_per_s: a 4 MiB song read whole through coturn with the car's cable
//     delaying each way by 50 ms and losing 2 % (median of 3)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/metric.h"
#include "tests/support/lab_computer.h"
#include "tests/support/net_lab_peers.h"

namespace {

using namespace hv;
using namespace std::chrono_literals;
using test::NetLab;
using test::NetLabPeers;

constexpr int kOpens = 5;
constexpr int kReads = 3;
constexpr int kAppRuns = 3;
const test::LabPrograms kPrograms{HV_BUILD_DIR "/harmovia-relay", HV_BUILD_DIR "/harmovia-server",
                                  HV_BUILD_DIR "/bench/bench_turn_app"};

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The number after `name=` in `line`.
double field(const std::string& line, const std::string& name) {
  const auto at = line.find(name + "=");
  if (at == std::string::npos) throw std::runtime_error("no " + name + " in: " + line);
  return std::stod(line.substr(at + name.size() + 1));
}

struct Opened {
  double totalMs, afterAnswerMs;
};

Opened open(NetLabPeers& peers, const char* path, const std::vector<std::string>& extra = {}) {
  auto car = peers.servers(peers.credentialsFromRelay(unixNow(), 1));
  auto home = peers.servers(peers.credentialsFromRelay(unixNow(), 2));
  car.insert(car.end(), extra.begin(), extra.end());
  home.insert(home.end(), extra.begin(), extra.end());
  const auto [offered, answered] = peers.meet(car, home, 180s);
  const std::string outcome = offered.outcome();
  if (!outcome.starts_with(std::string("OPEN ") + path))
    throw std::runtime_error("not open " + std::string(path) + ": " + outcome);
  if (!extra.empty()) {
    const std::string received = answered.line("RECEIVED");
    if (received.empty()) throw std::runtime_error("nothing received: " + answered.outcome());
    std::fprintf(stderr, "%s\n", received.c_str());
    return {field(received, "mb_per_s"), 0};
  }
  std::fprintf(stderr, "%s\n", outcome.c_str());
  return {field(outcome, "total_ms"), field(outcome, "after_answer_ms")};
}

// The sum of the rates of `pairs` pairs of peers sending `mebibytes` each through coturn
// at once.
double sumOfRatesAtOnce(NetLabPeers& peers, int pairs, int mebibytes) {
  std::vector<NetLabPeers::Meeting> meetings;
  for (int i = 0; i < pairs; ++i) {
    const auto seed = static_cast<std::uint8_t>(10 + 2 * i);
    auto car = peers.servers(peers.credentialsFromRelay(unixNow(), seed));
    auto home = peers.servers(peers.credentialsFromRelay(unixNow(), seed + 1));
    for (auto* side : {&car, &home})
      side->insert(side->end(), {"--send", std::to_string(mebibytes)});
    meetings.emplace_back(std::move(car), std::move(home));
  }
  double sum = 0;
  for (const auto& [offered, answered] : peers.meetAtOnce(meetings, 240s)) {
    const std::string received = answered.line("RECEIVED");
    if (received.empty()) throw std::runtime_error("nothing received: " + answered.outcome());
    std::fprintf(stderr, "at once: %s\n", received.c_str());
    sum += field(received, "mb_per_s");
  }
  return sum;
}

// The app's figures of runs in a lab with a computer: each pairs, connects, syncs and reads.
std::vector<std::pair<double, double>> appRuns(
    NetLab::Nat carNat, std::size_t songBytes, const char* path,
    std::optional<NetLab::CarLink> carLink = std::nullopt) {
  test::LabWithComputer world(carNat, kPrograms, songBytes, carLink);
  world.startRelay(true);
  world.startCompanion();
  std::vector<std::pair<double, double>> runs;
  for (int i = 0; i < kAppRuns; ++i) {
    auto app = world.startApp();
    app->waitForExit(180s);
    const auto line = [&](const std::string& prefix) {
      for (const auto& each : app->lines())
        if (each.starts_with(prefix)) return each.substr(prefix.size());
      throw std::runtime_error("the app said no " + prefix + test::allLinesOf(*app));
    };
    if (line("PATH ") != path)
      throw std::runtime_error("not " + std::string(path) + test::allLinesOf(*app));
    std::fprintf(stderr, "app: connect %s ms, read %s MB/s, %s lanes\n",
                 line("CONNECT_MS ").c_str(), line("READ_MB_PER_S ").c_str(),
                 line("LANES ").c_str());
    runs.emplace_back(std::stod(line("CONNECT_MS ")), std::stod(line("READ_MB_PER_S ")));
  }
  return runs;
}

// The app's read over the lossy cable, alone with `bench_turn lossy`.
void addLossyRead(bench::HeldFigures& figures) {
  std::vector<double> rates;
  for (const auto& [connect, rate] :
       appRuns(NetLab::Nat::symmetric, 4 << 20, "relayed", NetLab::CarLink{50, 2}))
    rates.push_back(rate);
  figures.add("pc_read_lossy_mb_per_s", bench::median(rates));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (auto why = NetLab::unavailable()) throw std::runtime_error(*why);
    bench::HeldFigures figures;
    if (argc > 1 && std::string(argv[1]) == "lossy") {
      addLossyRead(figures);
      figures.print();
      return 0;
    }
    std::vector<double> turnOpens, afterAnswer, rates, directOpens;
    {
      NetLabPeers peers(NetLab::Nat::symmetric, HV_BUILD_DIR "/bench/bench_turn_peer", 10s);
      for (int i = 0; i < kOpens; ++i) {
        const Opened opened = open(peers, "relayed");
        turnOpens.push_back(opened.totalMs);
        afterAnswer.push_back(opened.afterAnswerMs);
      }
      for (int i = 0; i < kReads; ++i)
        rates.push_back(open(peers, "relayed", {"--send", "64"}).totalMs);
    }
    {
      NetLabPeers peers(NetLab::Nat::ordinary, HV_BUILD_DIR "/bench/bench_turn_peer", 10s);
      for (int i = 0; i < kOpens; ++i) directOpens.push_back(open(peers, "direct").totalMs);
    }
    double lossy = 0, lossyAtOnce = 0;
    {
      NetLabPeers peers(NetLab::Nat::symmetric, HV_BUILD_DIR "/bench/bench_turn_peer", 40s,
                        NetLab::CarLink{50, 2});
      lossy = open(peers, "relayed", {"--send", "2"}).totalMs;
      lossyAtOnce = sumOfRatesAtOnce(peers, 4, 1);
    }
    figures.add("peer_open_turn_ms", bench::median(turnOpens));
    figures.add("peer_open_turn_after_answer_ms", bench::median(afterAnswer));
    figures.add("peer_read_turn_mb_per_s", bench::median(rates));
    figures.add("peer_open_direct_ms", bench::median(directOpens));
    figures.add("peer_read_lossy_mb_per_s", lossy);
    figures.add("peer_read_lossy_4_at_once_mb_per_s", lossyAtOnce);
    std::vector<double> appTurnConnects, appTurnRates, appDirectConnects;
    for (const auto& [connect, rate] : appRuns(NetLab::Nat::symmetric, 64 << 20, "relayed")) {
      appTurnConnects.push_back(connect);
      appTurnRates.push_back(rate);
    }
    for (const auto& [connect, rate] : appRuns(NetLab::Nat::ordinary, 1 << 20, "direct"))
      appDirectConnects.push_back(connect);
    figures.add("pc_connect_turn_ms", bench::median(appTurnConnects));
    figures.add("pc_read_turn_mb_per_s", bench::median(appTurnRates));
    figures.add("pc_connect_direct_ms", bench::median(appDirectConnects));
    addLossyRead(figures);
    figures.print();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_turn: %s\n", error.what());
    return 1;
  }
}

// The peer connection on its own: two webrtcbin peers in this process on loopback, without
// STUN, as the computer link will use them. The median of 5 runs after one warm-up, each on
// a fresh pair of peers.
//
//   webrtc_channel_open_ms: from making the two peers to the channel open on both sides
//     (offer, answer and gathering included)
//   webrtc_raw_mb_per_s: 64 MiB sent one way in 64 KiB messages, paced by the buffered
//     amount (the high-water and low marks of app/platform/peer_connection.h), from the
//     first send to the last byte received
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "bench/metric.h"
#include "tests/support/loop.h"
#include "tests/webrtc/peer_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 5;
constexpr std::size_t kMessageBytes = 64 * 1024;
constexpr int kMessages = 1024;  // 64 MiB

double milliseconds(Clock::duration took) {
  return std::chrono::duration<double, std::milli>(took).count();
}

struct Run {
  double openMs = 0;
  double megabytesPerSecond = 0;
};

Run measure() {
  const auto start = Clock::now();
  hv::test::PeerPair pair;
  pair.connect();
  Run run;
  run.openMs = milliseconds(Clock::now() - start);

  std::size_t received = 0;
  auto counting = pair.answered->onBinary([&](const hv::Bytes& data) { received += data.size(); });
  const hv::Bytes message(kMessageBytes, 0x5a);
  const auto make = [&message](int) { return message; };
  const auto sending = Clock::now();
  hv::test::runOnLoop(hv::test::sendPaced(*pair.offered, kMessages, make), 120s);
  constexpr std::size_t total = kMessageBytes * kMessages;
  if (!hv::test::iterateUntil([&] { return received == total; }, 120s))
    throw std::runtime_error("not every message arrived");
  run.megabytesPerSecond = static_cast<double>(total) / 1e6 /
                           std::chrono::duration<double>(Clock::now() - sending).count();
  return run;
}

}  // namespace

int main() {
  try {
    measure();
    std::vector<double> opens;
    std::vector<double> rates;
    for (int i = 0; i < kRuns; ++i) {
      const Run run = measure();
      opens.push_back(run.openMs);
      rates.push_back(run.megabytesPerSecond);
    }
    hv::bench::printMetric("webrtc_channel_open_ms", hv::bench::median(opens));
    hv::bench::printMetric("webrtc_raw_mb_per_s", hv::bench::median(rates));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_webrtc: %s\n", error.what());
    return 1;
  }
}

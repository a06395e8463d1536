// The app's direct connection to a paired companion, both ends real: a relay and a
// companion as child processes on loopback, the app's MusicServers in this process on
// webrtcbin peers without STUN.
//
//   pc_read_mb_per_s: one 64 MiB song file read from the companion as the player streams
//     it, from the request to its last byte (median of 3)
//   pc_connect_ms: from ensureConnected on a closed connection to the channel open, offer
//     and answer through the relay included (median of 5 after the first, which loads
//     GStreamer's plugins and is shown on standard error)
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/metric.h"
#include "bench/paired_computer.h"
#include "tests/library/tag_bytes.h"
#include "tests/support/loop.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace hv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSongBytes = 64 * 1024 * 1024;
constexpr int kReads = 3;
constexpr int kConnects = 5;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A tagged MP3 of MPEG frames, cut to `bytes`: the companion lists it as a song.
void writeSong(const std::filesystem::path& path, std::size_t bytes) {
  using namespace tag_bytes;
  const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", latin1Body("Whole Night")));
  const Bytes frames = audioFrames(4096);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
  for (std::size_t written = tag.size(); written < bytes;) {
    const std::size_t part = std::min(frames.size(), bytes - written);
    out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(part));
    written += part;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

double connectMs(PcConnection& connection) {
  connection.close();
  const auto start = Clock::now();
  test::runOnLoop(connection.ensureConnected(true), 30s);
  return millisecondsSince(start);
}

Task<std::size_t> readToTheEnd(ByteStream stream) {
  std::size_t received = 0;
  for (;;) {
    auto next = stream.next();
    const auto chunk = co_await std::move(next);
    if (!chunk) co_return received;
    received += chunk->size();
  }
}

double readMegabytesPerSecond(PcConnection& connection, const std::string& id) {
  const auto start = Clock::now();
  const std::size_t received = test::runOnLoop(readToTheEnd(connection.read(id, 0, 0)), 120s);
  const double seconds = millisecondsSince(start) / 1000;
  if (received != kSongBytes) throw std::runtime_error("the read ended early");
  return static_cast<double>(received) / 1e6 / seconds;
}

}  // namespace

int main() {
  try {
    test::TempFolder folder;
    writeSong(folder.path() / "Music/Big Band/Live/Whole Night.mp3", kSongBytes);
    bench::PairedComputer computer(folder.path() / "Music", 1, 60s);
    const auto connection = computer.connection();

    std::fprintf(stderr, "first connect: %.0f ms\n", connectMs(*connection));
    std::vector<double> connects;
    for (int i = 0; i < kConnects; ++i) {
      connects.push_back(connectMs(*connection));
      std::fprintf(stderr, "connect: %.0f ms\n", connects.back());
    }

    const auto list = test::runOnLoop(connection->library(nullptr), 30s);
    if (list.tracks.size() != 1) throw std::runtime_error("the companion lists no song");
    const std::string id = list.tracks.front()["id"];
    std::vector<double> rates;
    for (int i = 0; i < kReads; ++i) {
      rates.push_back(readMegabytesPerSecond(*connection, id));
      std::fprintf(stderr, "read: %.1f MB/s\n", rates.back());
    }

    bench::printMetric("pc_read_mb_per_s", bench::median(rates));
    bench::printMetric("pc_connect_ms", bench::median(connects));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_datachannel: %s\n", error.what());
    return 1;
  }
}

// One harmovia-relay process on SQLite, pinned to one core, answering signed "server/status"
// requests from a load generator in this program (on another core) over several kept-alive
// connections, against the Ed25519 verifications per second libsodium does on one core: the
// signature check is the floor of the relay's work on each request.
//
//   relay_requests_per_s: answered requests per second (each with its own pre-signed envelope)
//   relay_vs_verify: that rate over the verification rate
//   relay_requests_per_cpu_s: answers per CPU second the relay used, the same work measured
//     apart from what else the machine runs
// Then the same load runs again while 10,000 more clients hold idle connections open:
//   relay_held_connections: the connections the relay held open meanwhile
//   relay_rss_mb_held: the relay's resident memory then, in MB
//   relay_vs_verify_held: the answer rate then, over the verification rate
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "bench/metric.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kConnections = 32;
constexpr auto kLoadTime = 4s;
constexpr std::size_t kEnvelopes = 60000;
constexpr std::size_t kHeld = 10000;

void pinTo(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

double verificationsPerSecond(const hv::platform::SodiumCrypto& crypto) {
  const auto keys = crypto.keyPairFromSeed({5});
  const hv::Bytes message = hv::link::bytesOf(std::string(200, 'm'));
  const hv::Bytes signature = crypto.sign(keys, message);
  int count = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < 2s) {
    for (int i = 0; i < 100; ++i)
      if (!crypto.verify(keys.publicKey, message, signature)) throw std::logic_error("verify");
    count += 100;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU time a process used so far, in seconds (user and system).
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to the relay");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One kept-alive connection: sends a request, reads its whole answer, sends the next.
struct Connection {
  int fd;
  std::string received;
  bool waiting = false;

  // True when a complete answer with status 200 was read; raises on anything else.
  bool readAnswer() {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("the relay closed a connection");
    received.append(buffer, static_cast<std::size_t>(got));
    const auto headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    const auto lengthAt = received.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd)
      throw std::runtime_error("an answer without Content-Length");
    const std::size_t length = std::stoul(received.substr(lengthAt + 16));
    if (received.size() < headEnd + 4 + length) return false;
    if (received.compare(0, 12, "HTTP/1.1 200") != 0)
      throw std::runtime_error("the relay refused: " + received.substr(headEnd + 4, length));
    received.erase(0, headEnd + 4 + length);
    waiting = false;
    return true;
  }
};

// Room for the held connections in this program and in the relay it starts.
void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t wanted = kHeld + 1000;
  limit.rlim_cur = std::max(limit.rlim_cur, wanted);
  limit.rlim_max = std::max(limit.rlim_max, wanted);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    throw std::runtime_error("cannot raise the descriptor limit");
}

std::size_t openDescriptors(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

double residentMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Clients that connect and then only stay, a few hundred at a time so the backlog never
// overflows (a dropped SYN is sent again only a second or more later).
// `idle` is the relay's descriptor count with no client.
std::vector<int> holdConnections(int port, pid_t relay, std::size_t idle, std::size_t count) {
  std::vector<int> held;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (held.size() < count) {
    for (std::size_t i = 0; i < 500 && held.size() < count; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return held;
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      held.push_back(fd);
    }
    for (int i = 0; i < 200 && openDescriptors(relay) < idle + held.size(); ++i)
      std::this_thread::sleep_for(10ms);
  }
  return held;
}

struct LoadResult {
  std::size_t answered = 0;
  double seconds = 0;
  double relayCpu = 0;
};

// The requests from `next` to `end`, over kConnections kept-alive connections, for at most
// kLoadTime.
LoadResult runLoad(int port, pid_t relay, const std::vector<std::string>& requests,
                   std::size_t next, std::size_t end) {
  std::vector<Connection> connections;
  for (int i = 0; i < kConnections; ++i) connections.push_back({connectTo(port), {}});
  LoadResult result;
  const double cpuBefore = cpuSeconds(relay);
  const auto start = Clock::now();
  while (Clock::now() - start < kLoadTime && next < end) {
    std::vector<pollfd> polls;
    for (auto& connection : connections) {
      if (!connection.waiting && next < end) {
        const std::string& request = requests[next++];
        if (write(connection.fd, request.data(), request.size()) !=
            static_cast<ssize_t>(request.size()))
          throw std::runtime_error("a request was not sent whole");
        connection.waiting = true;
      }
      polls.push_back({connection.fd, POLLIN, 0});
    }
    if (poll(polls.data(), polls.size(), 5000) <= 0) throw std::runtime_error("the relay stalled");
    for (std::size_t i = 0; i < polls.size(); ++i)
      if (polls[i].revents & POLLIN) result.answered += connections[i].readAnswer() ? 1 : 0;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // On a shared machine the relay may not get its whole core: say what it did per CPU second.
  result.relayCpu = cpuSeconds(relay) - cpuBefore;
  for (auto& connection : connections) close(connection.fd);
  return result;
}

}  // namespace

int main() {
  try {
    const hv::platform::SodiumCrypto crypto;
    raiseDescriptorLimit();
    hv::test::TempFolder folder;
    // The relay on core 0, the load generator and the verification baseline on core 1.
    hv::test::ChildProcess relay(
        "/usr/bin/taskset", {"-c", "0", HV_BUILD_DIR "/harmovia-relay", "--listen", "127.0.0.1:0",
                             "--db", "sqlite:" + (folder.path() / "relay.db").string()});
    const std::string prefix = "harmovia-relay listening on 127.0.0.1:";
    auto line = relay.waitForLine(prefix, 20s);
    if (!line) throw std::runtime_error("the relay did not start");
    const int port = std::stoi(line->substr(prefix.size()));
    pinTo(1);

    const auto keys = crypto.keyPairFromSeed({6});
    const std::int64_t now = std::chrono::floor<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::vector<std::string> requests;
    requests.reserve(2 * kEnvelopes);
    for (std::size_t i = 0; i < 2 * kEnvelopes; ++i) {
      const std::string body =
          hv::link::signRequest(crypto, keys, "server/status", R"({"server_ids":["abc","def"]})",
                                now, hv::link::newNonce(crypto))
              .toJson();
      requests.push_back(
          "POST /harmovia/api/server/status.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    const std::size_t idle = openDescriptors(relay.pid());
    const LoadResult plain = runLoad(port, relay.pid(), requests, 0, kEnvelopes);

    std::vector<int> held = holdConnections(port, relay.pid(), idle, kHeld);
    const LoadResult crowded = runLoad(port, relay.pid(), requests, kEnvelopes, 2 * kEnvelopes);
    // A connection the relay closed reads as ready (its end); the others are still held.
    std::size_t holding = 0;
    for (const int fd : held) {
      pollfd ready{fd, POLLIN, 0};
      holding += poll(&ready, 1, 0) == 0;
    }
    const double rss = residentMegabytes(relay.pid());
    for (const int fd : held) close(fd);
    relay.stop();

    const std::size_t answered = plain.answered;
    const double seconds = plain.seconds, relayCpu = plain.relayCpu;
    const double rate = answered / seconds;
    const double verifications = verificationsPerSecond(crypto);
    std::fprintf(stderr,
                 "%zu answers in %.2f s (relay busy %.2f CPU s: %.0f answers per CPU second); "
                 "%.0f verifications/s on one core\n",
                 answered, seconds, relayCpu, answered / relayCpu, verifications);
    hv::bench::printMetric("relay_requests_per_s", rate);
    hv::bench::printMetric("relay_vs_verify", rate / verifications);
    hv::bench::printMetric("relay_requests_per_cpu_s", answered / relayCpu);
    std::fprintf(stderr, "with %zu connections held: %zu answers in %.2f s, relay at %.0f MB\n",
                 holding, crowded.answered, crowded.seconds, rss);
    hv::bench::printMetric("relay_held_connections", static_cast<double>(holding));
    hv::bench::printMetric("relay_rss_mb_held", rss);
    hv::bench::printMetric("relay_vs_verify_held",
                           crowded.answered / crowded.seconds / verifications);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "relay benchmark: %s\n", error.what());
    return 1;
  }
  return 0;
}

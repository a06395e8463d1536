// One webrtcbin peer for the network lab, run inside a namespace. Two of them meet through
// files in a shared folder (offer.sdp, answer.sdp) and say on standard output what came
// of it; every wait is bounded by --wait.
//
//   lab_peer offer|answer FOLDER [--stun URI]… [--stun-index N] [--turn URI USER PASSWORD]…
//                 [--wait SECONDS]
//                 [--send MIB]       the offerer sends MIB in 64 KiB messages once open,
//                                    the answerer reports the rate it received them at
//   lab_peer gather [same options]    prints the kinds of candidates gathered
//   lab_peer probe HOST1 HOST2 PORT   prints the outside ports two STUN servers report for
//                                     one socket
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/support/loop.h"
#include "tests/webrtc/path_name.h"
#include "tests/webrtc/peer_pair.h"

namespace {

using namespace std::chrono_literals;
using namespace hv;

struct Options {
  std::string mode;
  std::filesystem::path folder;
  platform::IceServers servers;
  std::chrono::milliseconds wait = 5s;
  int sendMebibytes = 0;
};

constexpr std::size_t kMessage = 64 * 1024;
constexpr auto kTransferLimit = 120s;

std::optional<std::string> readWhenThere(const std::filesystem::path& file,
                                         std::chrono::milliseconds limit) {
  std::optional<std::string> text;
  test::iterateUntil(
      [&] {
        std::ifstream in(file);
        if (!in) return false;
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
        return true;
      },
      limit);
  return text;
}

// Written whole, then renamed, so the other side never reads half of it.
void writeWhole(const std::filesystem::path& file, const std::string& text) {
  const auto temporary = file.string() + ".part";
  std::ofstream(temporary) << text;
  std::filesystem::rename(temporary, file);
}

int count(const std::string& sdp, const char* kind) {
  int found = 0;
  for (auto at = sdp.find(kind); at != std::string::npos; at = sdp.find(kind, at + 1)) ++found;
  return found;
}

// Offers or answers through the folder and waits for the channel to open.
struct Received {
  std::size_t bytes = 0;
  std::chrono::steady_clock::time_point first, last;
};

// The offerer sends, paced by the buffered amount, and waits for the answerer's word that
// everything came; the answerer reports the rate from the first byte to the last.
void transfer(const Options& options, platform::DataChannel& channel, const Received& received) {
  const std::size_t total = static_cast<std::size_t>(options.sendMebibytes) * 1024 * 1024;
  if (options.mode == "offer") {
    bool done = false;
    auto heard = channel.onText([&done](const std::string&) { done = true; });
    const int messages = static_cast<int>(total / kMessage);
    const auto make = [](int i) { return Bytes(kMessage, static_cast<std::uint8_t>(i)); };
    test::runOnLoop(test::sendPaced(channel, messages, make), kTransferLimit);
    if (!test::iterateUntil([&done] { return done; }, kTransferLimit))
      throw std::runtime_error("the answerer did not confirm the transfer");
    return;
  }
  if (!test::iterateUntil([&] { return received.bytes >= total; }, kTransferLimit))
    throw std::runtime_error("the transfer did not arrive whole");
  const double seconds = std::chrono::duration<double>(received.last - received.first).count();
  std::cout << "RECEIVED mb_per_s=" << static_cast<double>(received.bytes) / 1e6 / seconds
            << std::endl;
  channel.sendText("done");
}

void negotiate(const Options& options, platform::PeerConnection& peer,
               std::shared_ptr<platform::DataChannel>& channel,
               std::vector<Subscription>& subscriptions, Received& received,
               std::chrono::steady_clock::time_point started) {
  if (options.mode == "offer") {
    channel = peer.createDataChannel("hv");
    const auto offer = test::runOnLoop(peer.createOffer(), options.wait);
    writeWhole(options.folder / "offer.sdp", offer.sdp);
    const auto answer = readWhenThere(options.folder / "answer.sdp", options.wait);
    if (!answer) throw std::runtime_error("no answer came");
    test::runOnLoop(peer.acceptAnswer({"answer", *answer}));
  } else {
    subscriptions.push_back(peer.onDataChannel([&](std::shared_ptr<platform::DataChannel> arrived) {
      channel = std::move(arrived);
      // Heard from the first message on: the sender starts as soon as it sees the open.
      subscriptions.push_back(channel->onBinary([&received](const Bytes& data) {
        if (received.bytes == 0) received.first = std::chrono::steady_clock::now();
        received.bytes += data.size();
        received.last = std::chrono::steady_clock::now();
      }));
    }));
    const auto offer = readWhenThere(options.folder / "offer.sdp", options.wait);
    if (!offer) throw std::runtime_error("no offer came");
    const auto answer = test::runOnLoop(peer.createAnswer({"offer", *offer}), options.wait);
    writeWhole(options.folder / "answer.sdp", answer.sdp);
  }
  const auto negotiated = std::chrono::steady_clock::now();
  if (!test::iterateUntil([&] { return channel && channel->isOpen(); }, options.wait)) {
    throw std::runtime_error("the channel did not open");
  }
  const auto opened = std::chrono::steady_clock::now();
  std::cout << "OPEN " << test::pathName(peer.connectedPath()) << " after_answer_ms="
            << std::chrono::duration_cast<std::chrono::milliseconds>(opened - negotiated).count()
            << " total_ms="
            << std::chrono::duration_cast<std::chrono::milliseconds>(opened - started).count()
            << std::endl;
  if (options.sendMebibytes > 0) transfer(options, *channel, received);
  // Long enough for the other side to see its channel open, or the last word, too.
  test::iterateUntil([] { return false; }, 500ms);
}

int connect(const Options& options) {
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  webrtc::GstPeerConnectionFactory factory;
  auto peer = factory.create(options.servers);
  std::shared_ptr<platform::DataChannel> channel;
  Received received;
  std::vector<Subscription> subscriptions;
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  try {
    if (options.mode == "gather") {
      channel = peer->createDataChannel("hv");
      const auto offer = test::runOnLoop(peer->createOffer(), options.wait);
      std::cout << "CANDIDATES host=" << count(offer.sdp, " typ host")
                << " srflx=" << count(offer.sdp, " typ srflx")
                << " relay=" << count(offer.sdp, " typ relay") << std::endl;
    } else {
      negotiate(options, *peer, channel, subscriptions, received, started);
    }
  } catch (const std::exception& error) {
    std::cout << "FAILED " << error.what() << std::endl;
    status = 1;
  }
  subscriptions.clear();
  channel.reset();
  peer.reset();
  test::iterateUntil([&] { return factory.running() == 0; }, 3s);
  return status;
}

// The outside port a STUN server saw a binding request come from; 0 without an answer.
int mappedPort(int socket, const std::string& host, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  for (int i = 8; i < 20; ++i) request[i] = static_cast<unsigned char>(i * 37 + port);
  for (int attempt = 0; attempt < 5; ++attempt) {
    sendto(socket, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, 300) <= 0) continue;
    unsigned char answer[512];
    const ssize_t size = recv(socket, answer, sizeof answer, 0);
    // Attributes after the 20-byte header: XOR-MAPPED-ADDRESS (0x0020) holds the port
    // XORed with the magic cookie's first two bytes.
    for (ssize_t at = 20; at + 8 <= size;) {
      const int type = answer[at] << 8 | answer[at + 1];
      const int length = answer[at + 2] << 8 | answer[at + 3];
      if (type == 0x0020) return ((answer[at + 6] << 8 | answer[at + 7]) ^ 0x2112);
      at += 4 + ((length + 3) & ~3);
    }
  }
  return 0;
}

int probe(const std::string& first, const std::string& second, int port) {
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  std::cout << "MAPPED " << mappedPort(udp, first, port) << " " << mappedPort(udp, second, port)
            << std::endl;
  close(udp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "probe") return probe(args[1], args[2], std::stoi(args[3]));
  Options options;
  std::size_t i = 0;
  if (args.empty()) return 2;
  options.mode = args[i++];
  if (options.mode != "gather") {
    if (i >= args.size()) return 2;
    options.folder = args[i++];
  }
  while (i < args.size()) {
    if (args[i] == "--stun" && i + 1 < args.size()) {
      options.servers.stun.push_back(args[i + 1]);
      i += 2;
    } else if (args[i] == "--turn" && i + 3 < args.size()) {
      options.servers.turn.push_back({args[i + 1], args[i + 2], args[i + 3]});
      i += 4;
    } else if (args[i] == "--stun-index" && i + 1 < args.size()) {
      options.servers.stunIndex = std::stoul(args[i + 1]);
      i += 2;
    } else if (args[i] == "--send" && i + 1 < args.size()) {
      options.sendMebibytes = std::stoi(args[i + 1]);
      i += 2;
    } else if (args[i] == "--wait" && i + 1 < args.size()) {
      options.wait = std::chrono::milliseconds(static_cast<int>(std::stod(args[i + 1]) * 1000));
      i += 2;
    } else {
      return 2;
    }
  }
  return connect(options);
}

// The relay's HTTP server from outside, on plain sockets: connections that close, run the
// process out of descriptors, crawl, crowd in at once, or leave while their poll is held.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/relay_client.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "tests/computer/relay_process.h"
#include "tests/support/server_probe.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RelayProcess;

const platform::SodiumCrypto crypto;

// Writes the request out by hand, with Content-Length counted from the body so the relay knows
// where it ends. There is no Connection header, so by the rules of HTTP/1.1 the connection stays
// open after the answer.
std::string post(const std::string& path, const std::string& body) {
  return "POST /harmovia/api/" + path +
         ".php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Signs with the current time and a new nonce on each call, so sending the same body twice gives
// two distinct requests and not a replay.
std::string signedPost(const platform::Ed25519KeyPair& keys, const std::string& path,
                       const json& body) {
  return post(path, link::signRequest(crypto, keys, path, body.dump(), systemUnixSeconds(),
                                      link::newNonce(crypto))
                        .toJson());
}

// The JSON body of an answer, or null when there was none.
json bodyOf(const std::string& answer) {
  // The body starts 4 characters after the start of the blank line's "\r\n\r\n". The false
  // switches off exceptions, so malformed JSON gives a discarded value and does not throw.
  const auto start = answer.find("\r\n\r\n");
  return start == std::string::npos ? json()
                                    : json::parse(answer.substr(start + 4), nullptr, false);
}

// Sends `request` on a new connection and reads its answer (empty when none came in `limit`).
std::string ask(int port, const std::string& request, std::chrono::milliseconds limit = 5s) {
  const int fd = test::connectLoopback(port);
  // MSG_NOSIGNAL makes a write to a connection the relay has closed return an error; without it
  // SIGPIPE could end the whole test program.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = test::readAnswer(fd, limit);
  close(fd);
  return answer;
}

class RelayHttpTest : public ::testing::Test {
 protected:
  std::string db() const { return "sqlite:" + (folder.path() / "relay.db").string(); }

  // A request the relay answers without a line in its log (which nobody reads here).
  static std::string status(std::size_t) {
    // The index is ignored: the parameter is there so this can be passed as the request maker to
    // the probes that send many requests. The key is the same each time, the nonce is not.
    return signedPost(crypto.keyPairFromSeed({7}), "server/status", {{"server_ids", {"abc"}}});
  }

  test::TempFolder folder;
  // Carries no key or signature. The tests that send it look only for some answer, so a refusal
  // serves as well as a success.
  const std::string unsigned_ = post("unpair", "{}");
};

TEST_F(RelayHttpTest, ClosedKeptAliveConnectionsLeaveNoDescriptorAndTheNextClientIsAnswered) {
  RelayProcess relay(db());
  const std::size_t before = test::openDescriptors(relay.pid());
  EXPECT_EQ(test::askAndClose(relay.port(), status, 5000, 100), 5000u);
  std::size_t after = test::openDescriptors(relay.pid());
  // The relay may notice closed connections a little late, so this allows up to 20 waits of 100
  // ms. A leak of one descriptor per connection would leave thousands, far above the tolerance of
  // 4.
  for (int i = 0; i < 20 && after > before + 4; ++i) {
    std::this_thread::sleep_for(100ms);
    after = test::openDescriptors(relay.pid());
  }
  EXPECT_LE(after, before + 4) << "descriptors before: " << before;
  EXPECT_NE(ask(relay.port(), status(0), 1s), "");
}

TEST_F(RelayHttpTest, ACrowdLargerThanItsDescriptorsWaitsAndIsTakenAsTheFirstLeave) {
  // prlimit starts the relay with soft and hard limits of 48 descriptors, so the 80 clients below
  // cannot all be accepted at once.
  RelayProcess relay(db(), "127.0.0.1:0", {}, {"/usr/bin/prlimit", "--nofile=48:48"});
  // More clients than the relay has descriptors: the last ones wait in the backlog.
  std::vector<int> crowd;
  try {
    for (int i = 0; i < 80; ++i) {
      crowd.push_back(test::connectLoopback(relay.port()));
      send(crowd.back(), unsigned_.data(), unsigned_.size(), MSG_NOSIGNAL);
    }
  } catch (const std::runtime_error&) {
    // The backlog is full too.
  }
  // Gives the relay time to run out of descriptors before the crowd leaves. The answer after that
  // shows it went back to accepting.
  std::this_thread::sleep_for(500ms);
  for (const int fd : crowd) close(fd);
  EXPECT_NE(ask(relay.port(), unsigned_, 3s), "");
}

TEST_F(RelayHttpTest, SlowRequestsAndIdleConnectionsAreClosedAtTheirLimits) {
  RelayProcess relay(db(), "127.0.0.1:0", {"--request-limit", "0.5", "--idle-limit", "1"});
  const std::string line = "POST /harmovia/api/unpair.php HTTP/1.1\r\n";
  // Promises 100 bytes of body, while the trickle below holds 40, so the request stays incomplete
  // and only a limit can end it.
  const std::string head = line + "Host: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* what;
    std::string head, trickle;
    std::chrono::milliseconds least, most;
  };
  // The bounds tell which limit applied: 400 to 1500 ms surrounds the request limit of 0.5 s, 900
  // to 2500 ms the idle limit of 1 s. An unfinished request line still falls under the idle limit;
  // headers and body fall under the request limit.
  const Case cases[] = {
      {"headers a byte at a time", line, "Host: 127.0.0.1\r\nX-Slow: " + std::string(40, 'a'),
       400ms, 1500ms},
      {"a body a byte at a time", head, std::string(40, '{'), 400ms, 1500ms},
      {"a request line a byte at a time", "", line + std::string(40, 'a'), 900ms, 2500ms},
      {"nothing at all", "", "", 900ms, 2500ms},
      {"nothing after an answer", post("unpair", "{}"), "", 900ms, 2500ms},
  };
  for (const auto& c : cases) {
    const auto took = test::timeUntilClosed(relay.port(), c.head, c.trickle, 4s);
    EXPECT_GE(took, c.least) << c.what;
    EXPECT_LE(took, c.most) << c.what;
  }
  EXPECT_NE(ask(relay.port(), unsigned_, 1s), "");
}

TEST_F(RelayHttpTest, ANegativeLengthIsRefusedAndItsConnectionClosed) {
  RelayProcess relay(db());
  const std::string request =
      "POST /harmovia/api/unpair.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n";
  const int fd = test::connectLoopback(relay.port());
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Twelve characters cover "HTTP/1.1", a space and the three digits of the status.
  EXPECT_EQ(test::readAnswer(fd, 2s).substr(0, 12), "HTTP/1.1 400");
  close(fd);
  // A second connection measures the closing, since the first was closed from this side.
  EXPECT_LT(test::timeUntilClosed(relay.port(), request, "", 3s), 1s);
}

TEST_F(RelayHttpTest, AThousandClientsConnectingAtOnceAreAllAnswered) {
  RelayProcess relay(db());
  // The probe returns how many clients went without an answer, so 0 means that all 1000 were
  // served.
  EXPECT_EQ(test::crowdWithoutAnswer(relay.port(), status, 1000), 0u);
}

TEST_F(RelayHttpTest, AHeldPollOutlastsTheIdleLimitAndOneWhoseClientLeftTakesNoMail) {
  RelayProcess relay(db(), "127.0.0.1:0", {"--request-limit", "0.5", "--idle-limit", "1"});
  const int port = relay.port();
  const auto computer = crypto.keyPairFromSeed({1});
  const auto app = crypto.keyPairFromSeed({2});
  // Both devices must send this same hash, as it is what ties the claim to the opened code.
  const std::string lookup = link::toHex(crypto.sha256(
      link::bytesOf(std::string(link::kProtocolTag) + "/pair-lookup/K3W9HT2B6RZNP4DX")));
  const json opened = bodyOf(ask(port, signedPost(computer, "pair/open",
                                                  {{"lookup", lookup},
                                                   {"server_name", "Den PC"},
                                                   {"server_mac", link::toBase64(Bytes(32, 1))}})));
  ASSERT_EQ(opened["ok"], true) << opened;
  const json claimed = bodyOf(ask(port, signedPost(app, "pair/claim",
                                                   {{"lookup", lookup},
                                                    {"app_name", "Car"},
                                                    {"app_mac", link::toBase64(Bytes(32, 2))}})));
  ASSERT_EQ(claimed["ok"], true) << claimed;
  // Takes the notice out of the mailbox. Left there, it would answer the next poll at once and the
  // wait would not be tested.
  ask(port, signedPost(computer, "signal/poll", json::object()));  // the pairing notice

  const auto start = std::chrono::steady_clock::now();
  const json waited = bodyOf(ask(port, signedPost(computer, "signal/poll", {{"wait", 2}}), 5s));
  // 1500 ms is past both limits set above, so the poll was held beyond them. The empty array shows
  // that it ended with a proper answer and not a closed connection.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(waited["messages"], json::array()) << waited;

  const int leaving = test::connectLoopback(port);
  const std::string poll = signedPost(computer, "signal/poll", {{"wait", 10}});
  send(leaving, poll.data(), poll.size(), MSG_NOSIGNAL);
  // The first pause lets the relay take the poll and hold it, the second lets it notice that the
  // client left. The message must not be sent before both have passed.
  std::this_thread::sleep_for(300ms);
  close(leaving);
  std::this_thread::sleep_for(300ms);
  const json sent = bodyOf(ask(
      port,
      signedPost(app, "signal/send",
                 {{"to_server", claimed["server_id"]}, {"session", "s"}, {"payload", "kept"}})));
  ASSERT_EQ(sent["ok"], true) << sent;
  // The abandoned poll asked for 10 s and would still be waiting now. Had the relay kept it, the
  // message would have gone to that closed connection and this list would be empty.
  const json mail = bodyOf(ask(port, signedPost(computer, "signal/poll", json::object())));
  ASSERT_EQ(mail["messages"].size(), 1u) << mail;
  EXPECT_EQ(mail["messages"][0]["payload"], "kept");
}

}  // namespace
}  // namespace hv

// Several harmovia-relay processes on one PostgreSQL database, as behind a load balancer:
// any process answers any request, and the state outlives every process.
#include <gtest/gtest.h>

#include <memory>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/relay_client.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/computer/relay_process.h"
#include "tests/support/loop.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const platform::SodiumCrypto crypto;

using test::RelayProcess;

// A device bound to this file's crypto. Its use() takes a relay process and hides the inherited
// one that takes an address.
struct Device : test::RelayDevice {
  explicit Device(platform::HttpClient& http) : RelayDevice(http, crypto) {}
  void use(const RelayProcess& relay) { RelayDevice::use(relay.url()); }
};

class RelayProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves out the test body, but TearDown still runs. It then resets pointers
    // that are null, which does nothing.
    if (auto reason = test::PostgresServer::unavailableReason()) GTEST_SKIP() << *reason;
    postgres = std::make_unique<test::PostgresServer>();
    first = std::make_unique<RelayProcess>(postgres->uri());
    second = std::make_unique<RelayProcess>(postgres->uri());
  }
  void TearDown() override {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // The relays stop before the database they are connected to.
    first.reset();
    second.reset();
    postgres.reset();
  }

  // Points the device at the given relay before calling, so one identity and its key can move
  // between processes from call to call. The device stays pointed there afterwards. The 15 s limit
  // leaves room for a poll held for 10 s.
  json call(Device& device, const RelayProcess& relay, const char* path,
            nlohmann::ordered_json body) {
    device.use(relay);
    return test::runOnLoop(device.client->call(path, std::move(body)), 15s);
  }
  // Sends the text exactly as given and returns the HTTP status. RelayClient would sign each call
  // anew with a new nonce, so it cannot send the same request twice.
  int postRaw(const RelayProcess& relay, const std::string& path, const std::string& text) {
    platform::HttpRequest request{.method = "POST", .url = relay.url() + "/" + path + ".php"};
    request.body = link::bytesOf(text);
    auto exchange = [&]() -> Task<int> {
      auto response = co_await http.send(std::move(request));
      // Reads the body to its end so the exchange is complete before the status is returned.
      co_await response.body.readAll();
      co_return response.status;
    };
    return test::runOnLoop(exchange());
  }
  // The computer opens a code through one process and the app claims it through the other.
  std::string pair() {
    // The code must be open before it can be claimed. The final poll takes the pairing notice
    // away, so that later polls hold just the messages a test sends.
    call(computer, *second, "pair/open", opening);
    json claimed = call(app, *first, "pair/claim", claim);
    call(computer, *second, "signal/poll", json::object());  // the pairing notice
    return claimed["server_id"];
  }

  // Declared before opening and claim because both are initialised from it, and members are
  // initialised in the order of declaration.
  const std::string lookup = link::toHex(crypto.sha256(
      link::bytesOf(std::string(link::kProtocolTag) + "/pair-lookup/K3W9HT2B6RZNP4DX")));
  const nlohmann::ordered_json opening = {
      {"lookup", lookup}, {"server_name", "Den PC"}, {"server_mac", link::toBase64(Bytes(32, 1))}};
  const nlohmann::ordered_json claim = {
      {"lookup", lookup}, {"app_name", "Car"}, {"app_mac", link::toBase64(Bytes(32, 2))}};

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
  std::unique_ptr<test::PostgresServer> postgres;
  std::unique_ptr<RelayProcess> first, second;
  // Declared after http, which both devices take in their constructor.
  Device app{http}, computer{http};
};

TEST_F(RelayProcessesTest, AMessageSentThroughOneProcessIsPolledThroughTheOther) {
  const std::string serverId = pair();
  call(app, *first, "signal/send", {{"to_server", serverId}, {"session", "a"}, {"payload", "1"}});
  json mail = call(computer, *second, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "1");

  // A computer waiting on one process hears of mail left through the other.
  computer.use(*second);
  // Starts a sender that sleeps 300 ms and then polls at once, so the poll is already being held
  // when the message arrives through the other process. The sender's lambda takes its values as
  // parameters, which live in its coroutine frame.
  auto waiting = [&]() -> Task<json> {
    TaskScope sender;
    sender.spawn([](RelayClient& client, std::string id) -> Task<void> {
      co_await sleep(300ms);
      auto send =
          client.call("signal/send", {{"to_server", id}, {"session", "b"}, {"payload", "2"}});
      co_await std::move(send);
    }(*app.client, serverId));
    auto poll = computer.client->call("signal/poll", {{"wait", 10}});
    co_return co_await std::move(poll);
  };
  // Both devices are pointed at their processes before the loop runs, because this test calls the
  // clients directly and not through call().
  app.use(*first);
  const auto start = std::chrono::steady_clock::now();
  mail = test::runOnLoop(waiting(), 15s);
  // The poll was allowed 10 s, so an answer within 3 s shows that the message ended the wait, not
  // the poll's own limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "2");
}

TEST_F(RelayProcessesTest, AClaimedCodeReopenedThroughOneProcessIsClaimedThroughTheOther) {
  pair();
  // Opening the same code again after its claim starts a new lifetime of 600 s. The range leaves
  // up to 9 s for the calls themselves.
  const int left = call(computer, *first, "pair/open", opening)["expires_in"];
  EXPECT_TRUE(left > 590 && left <= 600) << left;
  // A third device with a key of its own, so the second claim comes from someone other than the
  // app that claimed first.
  Device laptop{http};
  EXPECT_EQ(call(laptop, *second, "pair/claim", claim)["server_name"], "Den PC");
}

TEST_F(RelayProcessesTest, ANonceUsedWithOneProcessIsAReplayToTheOther) {
  const auto keys = crypto.keyPairFromSeed({4});
  // Built once, so all three posts carry the same nonce, time and signature.
  const std::string text = link::signRequest(crypto, keys, "signal/poll", "{}", systemUnixSeconds(),
                                             link::newNonce(crypto))
                               .toJson();
  EXPECT_EQ(postRaw(*first, "signal/poll", text), 200);
  // The second process has not seen this request before, so its 409 must come from nonces kept in
  // the shared database. This key was never paired, yet the first poll was accepted.
  EXPECT_EQ(postRaw(*second, "signal/poll", text), 409);
  EXPECT_EQ(postRaw(*first, "signal/poll", text), 409);
}

TEST_F(RelayProcessesTest, ARestartBetweenSendAndPollStillDelivers) {
  const std::string serverId = pair();
  call(app, *first, "signal/send", {{"to_server", serverId}, {"session", "r"}, {"payload", "x"}});
  // Both processes are gone before a new one starts, so the message can come from nowhere but the
  // database.
  first.reset();
  second.reset();
  // The new relay listens on whatever port is free. That works because call() gives the device the
  // address again each time.
  first = std::make_unique<RelayProcess>(postgres->uri());
  json mail = call(computer, *first, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "x");
  // The pairing has to survive the restart too, not just the mail.
  EXPECT_EQ(call(app, *first, "server/status",
                 {{"server_ids", {serverId}}})["servers"][serverId]["paired"],
            true);
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

// The relay's command line for TURN servers, on a store of its own.
class RelayTurnOptionsTest : public ::testing::Test {
 protected:
  // Writes the same file with the same content on each call, so the cases below can call it
  // repeatedly. The -1 tells GLib to measure the text up to its terminating zero.
  std::string secretFile() {
    const auto file = folder.path() / "turn-secret";
    g_file_set_contents(file.c_str(), "the secret\n", -1, nullptr);
    return file.string();
  }
  std::string db() const { return "sqlite:" + (folder.path() / "relay.db").string(); }

  test::TempFolder folder;
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
};

TEST_F(RelayTurnOptionsTest, ARelayGivenTurnServersHandsOutCredentialsForThemOnly) {
  const std::vector<std::string> uris = {"turn:198.51.100.3:3478?transport=udp",
                                         "turns:turn.example.org:5349"};
  RelayProcess relay(db(), "127.0.0.1:0",
                     {"--turn", uris[0], "--turn", uris[1], "--turn-secret-file", secretFile(),
                      "--turn-lifetime", "120"});
  Device app(http), computer(http);
  app.use(relay);
  computer.use(relay);
  const auto lookup = link::toHex(crypto.sha256(
      link::bytesOf(std::string(link::kProtocolTag) + "/pair-lookup/K3W9HT2B6RZNP4DX")));
  test::runOnLoop(
      computer.client->call("pair/open", {{"lookup", lookup},
                                          {"server_name", "Den PC"},
                                          {"server_mac", link::toBase64(Bytes(32, 1))}}));
  test::runOnLoop(app.client->call(
      "pair/claim",
      {{"lookup", lookup}, {"app_name", "Car"}, {"app_mac", link::toBase64(Bytes(32, 2))}}));
  // Taken before the request, so the expiry cannot lie earlier than this plus the lifetime. With a
  // reading of 1000, expires must be from 1120 to 1125, which leaves 5 s for the call.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const json answer = test::runOnLoop(app.client->call("turn/credentials", json::object()));
  EXPECT_EQ(answer["urls"], uris);
  EXPECT_EQ(answer["ttl"], 120);
  EXPECT_GE(answer["expires"].get<std::int64_t>(), before + 120);
  EXPECT_LE(answer["expires"].get<std::int64_t>(), before + 125);
  // The username starts with the same expiry that the answer states, followed by a colon.
  EXPECT_TRUE(answer["username"].get<std::string>().starts_with(
      std::to_string(answer["expires"].get<std::int64_t>()) + ":"));
  // 20 bytes make 7 groups of 3, the last one padded, and 7 times 4 is 28 characters.
  EXPECT_EQ(answer["credential"].get<std::string>().size(), 28u) << "base64 of 20 bytes";
}

TEST_F(RelayTurnOptionsTest, IncompleteOrWrongTurnOptionsStopTheRelayAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
  };
  // Exit status 2 marks an option given without its partner. Status 1 marks a complete set with an
  // unusable value: a URI of another scheme, a missing file or a lifetime of 0.
  const Case cases[] = {
      {"no secret", {"--turn", "turn:t.example.org"}, 2},
      {"no server", {"--turn-secret-file", secretFile()}, 2},
      {"not a TURN URI", {"--turn", "stun:t.example.org", "--turn-secret-file", secretFile()}, 1},
      {"no such file",
       {"--turn", "turn:t.example.org", "--turn-secret-file", (folder.path() / "none").string()},
       1},
      {"no lifetime",
       {"--turn", "turn:t.example.org", "--turn-secret-file", secretFile(), "--turn-lifetime", "0"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--db", db()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // Started directly and not as a RelayProcess, whose constructor waits for the listening line
    // and throws when it does not come. Here the exit status is the result.
    test::ChildProcess relay(HV_RELAY_PROGRAM, arguments, {},
                             test::ChildProcess::Lines::outputAndErrors);
    EXPECT_EQ(relay.waitForExit(10s), c.status);
  }
}

}  // namespace
}  // namespace hv

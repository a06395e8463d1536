// The relay service on loopback, spoken to by the app's own RelayClient (as app and as
// computer) and by hand-made envelopes for what a well-behaved client never sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/relay_client.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "server/relay/relay_server.h"
#include "server/relay/sqlite_database.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// The code a computer shows; the relay only ever sees its lookup hash.
constexpr const char* kCode = "K3W9HT2B6RZNP4DX";
const platform::SodiumCrypto crypto;

// Hashes the protocol tag, "/pair-lookup/" and the code, and writes the result in hex. Both sides
// must get the same text here, or the claim would not find the opened code.
std::string lookupOf(const std::string& code) {
  return link::toHex(
      crypto.sha256(link::bytesOf(std::string(link::kProtocolTag) + "/pair-lookup/" + code)));
}

// The relay as one process would run it, on a database file that outlives it.
struct RunningRelay {
  // The clock is taken by reference, so a test moves the relay's time by adding to its own
  // variable. Port 0 asks the system for a free port.
  RunningRelay(const std::string& file, std::int64_t& now)
      : database(file),
        store(database),
        service(store, crypto, [&now] { return now; }),
        server(service, "/harmovia/api",
               [this](std::string_view line) { log.emplace_back(line); }) {
    server.listen("127.0.0.1", 0);
  }
  // The order matters: the store uses the database, the service the store, and the server the
  // service and the log. They are built in this order and destroyed in reverse, so the server
  // stops before what it uses is gone.
  SqliteDatabase database;
  RelayStore store;
  RelayService service;
  std::vector<std::string> log;
  RelayServer server;
};

// One side of the link: an app or a computer, each with its own identity.
struct Device {
  // Shares the relay's clock. When a test moves the time by 601 s, the device's envelopes move
  // along; with a clock of its own they would be refused as stale before the rule under test was
  // reached.
  Device(platform::HttpClient& http, std::int64_t& now, const std::string& url) {
    preferences.values["relayUrl"] = url;
    client = std::make_unique<RelayClient>(preferences, secrets, http, crypto, "",
                                           [&now] { return now; });
  }
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  std::unique_ptr<RelayClient> client;
};

// What came back from a raw post. The body is a "discarded" value if the answer was not JSON.
struct Raw {
  int status;
  json body;
};

class RelayServiceTest : public ::testing::Test {
 protected:
  // Stops the relay first, then lets the loop finish what is pending while the other members still
  // exist. The bound of 1000 keeps a source that is ready over and over from hanging the test.
  void TearDown() override {
    relay.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(relay->server.port()) + "/harmovia/api";
  }
  // The old relay is destroyed before the new one opens the same file, so the two do not hold it
  // at once. The new one listens on another free port, so both devices must be given the new
  // address; a device made inside a test keeps the old one.
  void restartRelay() {
    relay.reset();
    relay = std::make_unique<RunningRelay>((folder.path() / "relay.db").string(), now);
    app.preferences.values["relayUrl"] = url();
    computer.preferences.values["relayUrl"] = url();
  }

  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 10s) {
    return test::runOnLoop(std::move(task), limit);
  }
  json call(Device& device, const char* path, ordered_json body) {
    return run(device.client->call(path, std::move(body)));
  }
  // For calls the relay should refuse: returns the exception, whose status and error name the
  // tests compare. If the call is accepted, the test is marked as failed and an empty exception is
  // returned.
  RelayException failure(Device& device, const char* path, ordered_json body) {
    try {
      call(device, path, std::move(body));
    } catch (const RelayException& error) {
      return error;
    }
    ADD_FAILURE() << path << " was not refused";
    return RelayException("");
  }
  // Posts text that the client would not send, such as a replay or broken JSON. A GET goes without
  // a body. The parse is told not to throw, so an answer that is no JSON can still be judged by
  // its status.
  Raw post(const std::string& path, std::string text, std::string method = "POST") {
    platform::HttpRequest request{.method = method, .url = url() + "/" + path + ".php"};
    if (method == "POST") request.body = link::bytesOf(text);
    request.followRedirects = false;
    auto exchange = [&]() -> Task<Raw> {
      auto response = co_await http.send(std::move(request));
      const Bytes body = co_await response.body.readAll();
      co_return Raw{response.status, json::parse(body, nullptr, false)};
    };
    return run(exchange());
  }
  // Signed with a key that belongs to neither device. Path, body and time are the caller's choice,
  // so an envelope can be validly signed and still be late, early or meant for another path.
  link::RequestEnvelope envelope(const std::string& path, const std::string& body,
                                 std::int64_t time) {
    return link::signRequest(crypto, rogueKeys, path, body, time, link::newNonce(crypto));
  }

  // The computer opens a code, the app claims it.
  json pair() {
    // Neither body carries the computer's key, so the server_key in the claim's answer must come
    // from the envelope that opened the code. The server_mac comes back unchanged, for the app to
    // check. The pairing notice is left in the computer's mailbox: a test that counts messages has
    // to poll it away first.
    const std::string computerKey = run(computer.client->publicKey());
    json opened = call(computer, "pair/open",
                       {{"lookup", lookupOf(kCode)},
                        {"server_name", "Den PC"},
                        {"server_mac", link::toBase64(Bytes(32, 1))}});
    EXPECT_EQ(opened["expires_in"], 600);
    json claimed = call(app, "pair/claim",
                        {{"lookup", lookupOf(kCode)},
                         {"app_name", "Car"},
                         {"app_mac", link::toBase64(Bytes(32, 2))}});
    EXPECT_EQ(claimed["server_key"], computerKey);
    EXPECT_EQ(claimed["server_name"], "Den PC");
    EXPECT_EQ(claimed["server_id"], opened["server_id"]);
    EXPECT_EQ(claimed["server_mac"], link::toBase64(Bytes(32, 1)));
    return claimed;
  }

  // The order matters here too: the relay needs the folder and the clock, url() needs the relay's
  // port, and the devices need the HTTP client and url().
  test::TempFolder folder;
  std::int64_t now = 1'800'000'000;
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
  std::unique_ptr<RunningRelay> relay =
      std::make_unique<RunningRelay>((folder.path() / "relay.db").string(), now);
  Device app{http, now, url()};
  Device computer{http, now, url()};
  platform::Ed25519KeyPair rogueKeys = crypto.keyPairFromSeed({9});
};

TEST_F(RelayServiceTest, APairedAppAndComputerExchangeSignalsBothWays) {
  const json paired = pair();
  const std::string serverId = paired["server_id"];
  const std::string appKey = run(app.client->publicKey());

  // The computer learns who claimed its code.
  json mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["from"], appKey);
  // The payload is a string that itself holds JSON, hence the second parse.
  EXPECT_EQ(json::parse(std::string(mail["messages"][0]["payload"]))["app_name"], "Car");

  call(app, "signal/send", {{"to_server", serverId}, {"session", "s1"}, {"payload", "offer"}});
  mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  // Compares the whole message, so an extra or missing member would show as well.
  EXPECT_EQ(mail["messages"][0], (json{{"session", "s1"}, {"from", appKey}, {"payload", "offer"}}));

  call(computer, "signal/send", {{"to_app", appKey}, {"session", "s1"}, {"payload", "answer"}});
  mail = call(app, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "answer");
  EXPECT_EQ(call(app, "signal/poll", json::object())["messages"], json::array())
      << "a message is handed over once";

  // The clock has stood still since the computer's last request, so 12 s on it was seen 12 s ago.
  // After 31 more the figure is 43 and it counts as offline.
  now += 12;
  json status = call(app, "server/status", {{"server_ids", {serverId, "someone-else"}}});
  EXPECT_EQ(status["servers"][serverId],
            (json{{"paired", true}, {"online", true}, {"last_seen_ago", 12}}));
  // An id the relay does not know is answered as not paired instead of failing the whole request,
  // so the other ids still get their status.
  EXPECT_EQ(status["servers"]["someone-else"]["paired"], false);
  now += 31;
  status = call(app, "server/status", {{"server_ids", {serverId}}});
  EXPECT_EQ(status["servers"][serverId]["online"], false);
  EXPECT_EQ(status["servers"][serverId]["last_seen_ago"], 43);
  // The computer's identifiers are nobody else's business.
  Device stranger(http, now, url());
  status = call(stranger, "server/status", {{"server_ids", {serverId}}});
  // The answer is compared in full because the last sighting must be withheld as well: the paired
  // app is told 43 s at this same moment, the stranger gets null.
  EXPECT_EQ(status["servers"][serverId],
            (json{{"paired", false}, {"online", false}, {"last_seen_ago", nullptr}}));
}

TEST_F(RelayServiceTest, ACodeOpensOnceForTenMinutesAndIsClaimedOnce) {
  pair();
  RelayException error = failure(app, "pair/claim",
                                 {{"lookup", lookupOf(kCode)},
                                  {"app_name", "Car"},
                                  {"app_mac", link::toBase64(Bytes(32, 2))}});
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.error, "unknown_code");
  EXPECT_STREQ(error.what(),
               "That code isn’t waiting to be paired. Make a new code on your computer and try "
               "again.");
  Device otherComputer(http, now, url());
  // The code was claimed already, yet another computer cannot open it: being claimed does not free
  // it.
  error = failure(otherComputer, "pair/open",
                  {{"lookup", lookupOf(kCode)},
                   {"server_name", "Attic PC"},
                   {"server_mac", link::toBase64(Bytes(32, 1))}});
  EXPECT_EQ(error.status, 409);
  EXPECT_EQ(error.error, "code_in_use");

  const std::string other = "ABCDEFGHJKMNPQRS";
  call(computer, "pair/open",
       {{"lookup", lookupOf(other)},
        {"server_name", "Den PC"},
        {"server_mac", link::toBase64(Bytes(32, 1))}});
  // One second past the 600 s of an opening. The code was not claimed before, so its age alone
  // makes it unknown.
  now += 601;
  error = failure(app, "pair/claim",
                  {{"lookup", lookupOf(other)},
                   {"app_name", "Car"},
                   {"app_mac", link::toBase64(Bytes(32, 2))}});
  EXPECT_EQ(error.error, "unknown_code");
}

TEST_F(RelayServiceTest, TheComputerReopensItsCodeForAnotherClaimUntilItExpires) {
  // The computer refused the first claimant (its code check failed) and opens the code
  // again, so the right app can still claim it.
  const ordered_json opening = {{"lookup", lookupOf(kCode)},
                                {"server_name", "Den PC"},
                                {"server_mac", link::toBase64(Bytes(32, 1))}};
  const ordered_json claim = {{"lookup", lookupOf(kCode)},
                              {"app_name", "Laptop"},
                              {"app_mac", link::toBase64(Bytes(32, 2))}};
  pair();
  // 100 of the 600 s are used up, so 500 are left: reopening does not start the time again.
  now += 100;
  EXPECT_EQ(call(computer, "pair/open", opening)["expires_in"], 500) << "the expiry stays";
  Device rightApp(http, now, url());
  EXPECT_EQ(call(rightApp, "pair/claim", claim)["server_name"], "Den PC");
  // The first claim used up the reopening, so even the app that made it cannot claim again.
  EXPECT_EQ(failure(rightApp, "pair/claim", claim).error, "unknown_code")
      << "each opening is claimed once";

  Device stranger(http, now, url());
  EXPECT_EQ(failure(stranger, "pair/open", opening).error, "code_in_use")
      << "only the computer that opened it";
  // Makes 601 s since the first opening. The computer that owns the code is now refused as well,
  // so an expired code cannot be revived and a new one is needed.
  now += 501;
  EXPECT_EQ(failure(computer, "pair/open", opening).error, "code_in_use")
      << "an expired code stays used";
}

TEST_F(RelayServiceTest, OnlyPairedSidesReachEachOtherAndOnlyTheyUnpair) {
  const std::string serverId = pair()["server_id"];
  const std::string appKey = run(app.client->publicKey());
  Device stranger(http, now, url());
  const std::string strangerKey = run(stranger.client->publicKey());
  // Empties the mailbox, so that the empty poll further down proves that no refused message was
  // stored.
  call(computer, "signal/poll", json::object());  // the pairing notice

  RelayException error = failure(stranger, "signal/send",
                                 {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  EXPECT_EQ(error.status, 403);
  EXPECT_EQ(error.error, "not_paired");
  EXPECT_STREQ(error.what(), "That computer is no longer paired with this device.");
  // The rule holds in the other direction too: a computer cannot write to an app that did not
  // claim one of its codes.
  error = failure(computer, "signal/send",
                  {{"to_app", strangerKey}, {"session", "s"}, {"payload", "x"}});
  EXPECT_EQ(error.status, 403);
  EXPECT_EQ(error.error, "not_paired");
  // The two ways to unpair answer a stranger differently. Naming an app_key is refused with 403,
  // while naming a server_id succeeds with "removed": false, as there is no pairing of the
  // stranger's to remove. Neither touches the real pairing, which the computer then ends itself.
  EXPECT_EQ(failure(stranger, "unpair", {{"app_key", appKey}}).status, 403);
  EXPECT_EQ(call(stranger, "unpair", {{"server_id", serverId}})["removed"], false);
  EXPECT_EQ(call(computer, "signal/poll", json::object())["messages"], json::array())
      << "nothing refused was kept";
  EXPECT_EQ(call(stranger, "signal/poll", json::object())["messages"], json::array());

  EXPECT_EQ(call(computer, "unpair", {{"app_key", appKey}})["removed"], true);
  EXPECT_EQ(call(app, "server/status", {{"server_ids", {serverId}}})["servers"][serverId]["paired"],
            false);
  // Unpairing by the computer takes effect at once for the app, without the app having asked for
  // it.
  EXPECT_EQ(
      failure(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}})
          .status,
      403);
}

TEST_F(RelayServiceTest, EveryFaultyEnvelopeIsRefusedWithItsStatusAndNothingKept) {
  const std::string serverId = pair()["server_id"];
  call(computer, "signal/poll", json::object());
  const std::string body = ordered_json{{"server_ids", {serverId}}}.dump();
  const auto good = envelope("server/status", body, now);
  // Changed after signing. The signature covers the body's hash, so it no longer fits although the
  // envelope is well formed.
  auto tampered = good;
  tampered.body = ordered_json{{"server_ids", {serverId, "x"}}}.dump();
  auto badSig = good;
  // 64 bytes is the right length for a signature, so this envelope gets past the format check and
  // fails at the signature itself, with 401 and not 400.
  badSig.sig = link::toBase64(Bytes(64, 3));

  struct Case {
    const char* name;
    std::string path, text;
    int status;
    std::string error;
  };
  // The order of the cases counts. The bad signature, the changed body, the wrong path and the
  // unknown path all carry the nonce of the good envelope, and the good one is still accepted
  // afterwards: a refused request does not use up its nonce. Once accepted, the same text is a
  // replay. A new case that needs the nonce unspent belongs above "first use".
  const Case cases[] = {
      {"not JSON", "server/status", "{", 400, "malformed"},
      {"bad signature", "server/status", badSig.toJson(), 401, "bad_signature"},
      {"body hash", "server/status", tampered.toJson(), 401, "bad_signature"},
      {"301 s behind", "server/status", envelope("server/status", body, now - 301).toJson(), 401,
       "stale_time"},
      {"301 s ahead", "server/status", envelope("server/status", body, now + 301).toJson(), 401,
       "stale_time"},
      {"signed for another path", "unpair", good.toJson(), 401, "bad_signature"},
      {"unknown path", "admin", good.toJson(), 404, "unknown_path"},
      {"over 64 KiB", "server/status", std::string(64 * 1024 + 1, ' '), 413, "too_large"},
      {"first use", "server/status", good.toJson(), 200, ""},
      {"replayed", "server/status", good.toJson(), 409, "replay"},
  };
  for (const auto& c : cases) {
    const Raw answer = post(c.path, c.text);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // An empty error name marks the case that succeeds, which has no error or message to check.
    if (c.error.empty()) continue;
    EXPECT_EQ(answer.body["ok"], false) << c.name;
    EXPECT_EQ(answer.body["error"], c.error) << c.name;
    EXPECT_TRUE(answer.body["message"].is_string()) << c.name;
  }
  EXPECT_EQ(post("server/status", good.toJson(), "GET").status, 405);
  EXPECT_EQ(envelope("server/status", body, now + 300).time, now + 300);
  // Together with the 301 s cases this fixes the edge: an offset of 300 s is accepted, one more is
  // not.
  EXPECT_EQ(post("server/status", envelope("server/status", body, now + 300).toJson()).status, 200)
      << "300 s off is still in time";

  // One line per refusal, without the key, nonce or body in full.
  EXPECT_GE(relay->log.size(), 8u);
  // The unknown path and the replay were sent with this very key and nonce, so a log line that
  // wrote them out would be found here.
  for (const auto& line : relay->log) {
    EXPECT_TRUE(line.starts_with("Refused ")) << line;
    EXPECT_EQ(line.find(good.key), std::string::npos) << line;
    EXPECT_EQ(line.find(good.nonce), std::string::npos) << line;
  }
}

TEST_F(RelayServiceTest, ABodyFarTooLargeOrOfUnknownLengthIsRefusedUnread) {
  struct Case {
    std::string headers, status;
  };
  // Both requests stop before their content. The first announces a chunk of 0x10000 bytes, which
  // is 65,536, and sends none of it; the second claims 1 GiB. An answer can therefore come only
  // from a relay that decides by the headers. Plain sockets are used because the request has to
  // stay unfinished.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n\r\n10000\r\n", "HTTP/1.1 411"},
      {"Content-Length: 1073741824\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(relay->server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The relay runs on this same thread, but connect does not need it to act: the system
    // completes the connection for a listening socket, and it is accepted once the loop turns.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "POST /harmovia/api/signal/poll.php HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers;
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    // Reading must not block, since the relay can answer only while this thread turns the loop. A
    // read that finds nothing yet returns -1 and is tried again, until the blank line that ends
    // the headers has arrived.
    test::iterateUntil([&] {
      char buffer[512];
      const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
      return answer.find("\r\n\r\n") != std::string::npos;
    });
    close(fd);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
  }
}

TEST_F(RelayServiceTest, MailboxesAreBoundedInSizeAndCount) {
  const std::string serverId = pair()["server_id"];
  call(computer, "signal/poll", json::object());
  // One byte more than 16 KiB. The refused message takes up no place, as the 64 that follow still
  // fit.
  RelayException error = failure(
      app, "signal/send",
      {{"to_server", serverId}, {"session", "s"}, {"payload", std::string(16 * 1024 + 1, 'x')}});
  EXPECT_EQ(error.status, 413);
  // Fills the mailbox to its limit of 64, which works out because the poll above emptied it. The
  // next message is the 65th and gets 429.
  for (int i = 0; i < 64; ++i)
    call(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  error =
      failure(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  EXPECT_EQ(error.status, 429);
  EXPECT_EQ(error.error, "mailbox_full");
  now += 61;
  EXPECT_EQ(call(computer, "signal/poll", json::object())["messages"], json::array())
      << "messages expire after a minute";
  // The mailbox takes messages again after the old ones are gone; call() would throw if it were
  // still full.
  call(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
}

TEST_F(RelayServiceTest, TheComputersPollWaitsForMailAndARestartLosesNothing) {
  const std::string serverId = pair()["server_id"];
  call(computer, "signal/poll", json::object());

  // These lambdas capture by reference and are coroutines, so each needs a name that outlives its
  // task. Called as a temporary, it would leave the task with captures that no longer exist.
  auto waitingPoll = [&]() -> Task<json> {
    auto poll = computer.client->call("signal/poll", {{"wait", 5}});
    co_return co_await std::move(poll);
  };
  auto sendSoon = [&]() -> Task<void> {
    // Gives the poll time to reach the relay and start waiting. Mail that was there already would
    // be answered at once and prove nothing about waking.
    co_await sleep(300ms);
    auto send = app.client->call("signal/send",
                                 {{"to_server", serverId}, {"session", "w"}, {"payload", "p"}});
    co_await std::move(send);
  };
  auto both = [&]() -> Task<json> {
    TaskScope sender;
    sender.spawn(sendSoon());
    auto poll = waitingPoll();
    co_return co_await std::move(poll);
  };
  const auto start = std::chrono::steady_clock::now();
  json mail = run(both());
  // Lies between the 300 ms delay and the 5 s wait, so it tells a wake-up from a wait that ran
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "woken by the mail, not the wait";
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["session"], "w");

  // An app's poll does not wait; a computer's empty one ends with its wait.
  const auto quiet = std::chrono::steady_clock::now();
  EXPECT_EQ(call(app, "signal/poll", {{"wait", 5}})["messages"], json::array());
  EXPECT_LT(std::chrono::steady_clock::now() - quiet, 1s);
  // A number far outside the range of an integer, so the relay has to bound it before turning it
  // into a duration.
  EXPECT_EQ(call(computer, "signal/poll", {{"wait", -1e300}})["messages"], json::array());
  EXPECT_LT(std::chrono::steady_clock::now() - quiet, 1s) << "a wait below zero is none";
  EXPECT_EQ(call(computer, "signal/poll", {{"wait", 1}})["messages"], json::array());
  // The first two polls stayed under 1 s together, and this one adds a full second of waiting, so
  // the total must reach it.
  EXPECT_GE(std::chrono::steady_clock::now() - quiet, 1s);

  // Left unread before the restart. The new relay shares nothing with the old one but the database
  // file, so the message and the pairing must both have been stored there.
  call(app, "signal/send", {{"to_server", serverId}, {"session", "r"}, {"payload", "kept"}});
  restartRelay();
  mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "kept");
}

}  // namespace
}  // namespace hv::relay

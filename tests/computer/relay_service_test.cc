// The relay service on loopback, spoken to by the app's own RelayClient (as app and as
// computer) and by hand-made envelopes for what a well-behaved client never sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/relay_client.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/computer/in_process_relay.h"
#include "tests/computer/running_relay.h"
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
// One instance at namespace scope serves lookupOf, the fixtures' member initialisers and the
// captureless lambda in the ten-codes test, none of which could otherwise reach it.
const platform::SodiumCrypto crypto;

// The hashed text is the protocol tag, "/pair-lookup/" and the code, written out as hex. Both
// sides of a pairing must send the same lookup, so any change here has to match what the real
// client hashes. The code itself isn't checked, which lets tests use short names such as "IDLE".
std::string lookupOf(const std::string& code) {
  return link::toHex(
      crypto.sha256(link::bytesOf(std::string(link::kProtocolTag) + "/pair-lookup/" + code)));
}

// One side of the link: an app or a computer, each with its own identity.
struct Device {
  // The client's clock reads the caller's `now` through a reference, so a test that adds seconds
  // to it moves the client and the relay together. That variable therefore has to outlive the
  // Device. The relay address goes into the preferences before the client is built on them.
  Device(platform::HttpClient& http, std::int64_t& now, const std::string& url) {
    preferences.values["relayUrl"] = url;
    client = std::make_unique<RelayClient>(preferences, secrets, http, crypto, "",
                                           [&now] { return now; });
  }
  // The stores are declared before the client that is built on them, so they are destroyed after
  // it.
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  std::unique_ptr<RelayClient> client;
};

// An answer as it came over HTTP, without RelayClient turning refusals into exceptions. The body
// is a discarded JSON value when the text did not parse.
struct Raw {
  int status;
  json body;
};

// Runs a relay on a loopback socket with a database in a temporary folder. Requests take real time
// on the GLib loop, while expiry and staleness follow `now`, which tests move by hand. Tests go
// through call and failure for what the client can send, through post for envelopes it would never
// send, and straight to relay->service or relay->store for what has no request.
class RelayServiceTest : public ::testing::Test {
 protected:
  // The relay goes first, while the scheduler, HTTP client and folder are still there.
  void TearDown() override {
    relay.reset();
    // Lets sources left over from the closed connections run before the scheduler goes. FALSE
    // keeps each pass from blocking and a pass that dispatches nothing ends the loop. The limit of
    // 1000 stops a source that is always ready from hanging the test.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  std::string url() const { return relay->url(); }
  void restartRelay() {
    relay.reset();
    relay =
        std::make_unique<test::RunningRelay>((folder.path() / "relay.db").string(), crypto, now);
    app.preferences.values["relayUrl"] = url();
    computer.preferences.values["relayUrl"] = url();
  }

  // Turns the loop until the task is done and returns its result; the limit is real time, not
  // `now`.
  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 10s) {
    return test::runOnLoop(std::move(task), limit);
  }
  // A refusal by the relay comes out of here as a RelayException, which fails a test that did not
  // expect it.
  json call(Device& device, const char* path, ordered_json body) {
    return run(device.client->call(path, std::move(body)));
  }
  // Turns an expected refusal into a value whose status, error and text can be checked. If the
  // call succeeds, the test is marked failed and an empty exception is returned, so the checks
  // that follow still run. Exceptions of other types pass through.
  RelayException failure(Device& device, const char* path, ordered_json body) {
    try {
      call(device, path, std::move(body));
    } catch (const RelayException& error) {
      return error;
    }
    ADD_FAILURE() << path << " was not refused";
    return RelayException("");
  }
  // Sends the text exactly as given, valid envelope or not, and adds the ".php" the relay's paths
  // end in. A GET goes out without a body.
  Raw post(const std::string& path, std::string text, std::string method = "POST") {
    platform::HttpRequest request{.method = method, .url = url() + "/" + path + ".php"};
    if (method == "POST") request.body = link::bytesOf(text);
    // A redirect would then show up as its own status instead of being followed.
    request.followRedirects = false;
    // A coroutine lambda reads its captures through the closure object, so the closure has to live
    // as long as the task. Here it is a named local and run finishes with the task before the
    // function returns.
    auto exchange = [&]() -> Task<Raw> {
      auto response = co_await http.send(std::move(request));
      const Bytes body = co_await response.body.readAll();
      // With exceptions turned off, a body that is not JSON still leaves the status to be checked.
      co_return Raw{response.status, json::parse(body, nullptr, false)};
    };
    return run(exchange());
  }
  // Makes a correctly signed envelope from a key that belongs to no Device. The nonce is new on
  // each call, so two envelopes with the same body are not replays of each other, and the time is
  // a parameter so that stale ones can be made.
  link::RequestEnvelope envelope(const std::string& path, const std::string& body,
                                 std::int64_t time) {
    return link::signRequest(crypto, rogueKeys, path, body, time, link::newNonce(crypto));
  }

  // The computer opens a code, the app claims it.
  json pair(const std::string& code = kCode) {
    // The returned answer is the app's, with the server_id most tests go on with. The claim also
    // leaves a notice in the computer's mailbox, so a test that counts messages has to poll once
    // as the computer first. The two MACs are just 32 equal bytes each: the relay hands the
    // computer's on unchanged and does not judge it.
    const std::string computerKey = run(computer.client->publicKey());
    json opened = call(computer, "pair/open",
                       {{"lookup", lookupOf(code)},
                        {"server_name", "Den PC"},
                        {"server_mac", link::toBase64(Bytes(32, 1))}});
    EXPECT_EQ(opened["expires_in"], 600);
    json claimed = call(app, "pair/claim",
                        {{"lookup", lookupOf(code)},
                         {"app_name", "Car"},
                         {"app_mac", link::toBase64(Bytes(32, 2))}});
    EXPECT_EQ(claimed["server_key"], computerKey);
    EXPECT_EQ(claimed["server_name"], "Den PC");
    EXPECT_EQ(claimed["server_id"], opened["server_id"]);
    EXPECT_EQ(claimed["server_mac"], link::toBase64(Bytes(32, 1)));
    return claimed;
  }

  // The order of these members matters. The relay needs the folder and `now`, the HTTP client
  // comes after the scheduler it runs under, and the devices come last because url() asks the
  // running relay for its port.
  test::TempFolder folder;
  // Shared by reference with the relay and both clients, so one addition moves time for all of
  // them at once.
  std::int64_t now = 1'800'000'000;
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
  std::unique_ptr<test::RunningRelay> relay =
      std::make_unique<test::RunningRelay>((folder.path() / "relay.db").string(), crypto, now);
  Device app{http, now, url()};
  Device computer{http, now, url()};
  // A fixed seed gives the same key in every run.
  platform::Ed25519KeyPair rogueKeys = crypto.keyPairFromSeed({9});
};

// Follows one pairing from the claim notice through an offer and its answer to what server/status
// tells each side about the computer.
TEST_F(RelayServiceTest, APairedAppAndComputerExchangeSignalsBothWays) {
  const json paired = pair();
  const std::string serverId = paired["server_id"];
  const std::string appKey = run(app.client->publicKey());

  // The computer learns who claimed its code.
  json mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["from"], appKey);
  // The payload is a string to the relay, so the JSON inside it has to be parsed a second time.
  EXPECT_EQ(json::parse(std::string(mail["messages"][0]["payload"]))["app_name"], "Car");

  call(app, "signal/send", {{"to_server", serverId}, {"session", "s1"}, {"payload", "offer"}});
  mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  // Comparing the whole object also proves there are no further fields. The sender gave no "from":
  // the relay fills it in with the key that signed the request.
  EXPECT_EQ(mail["messages"][0], (json{{"session", "s1"}, {"from", appKey}, {"payload", "offer"}}));

  call(computer, "signal/send", {{"to_app", appKey}, {"session", "s1"}, {"payload", "answer"}});
  mail = call(app, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "answer");
  EXPECT_EQ(call(app, "signal/poll", json::object())["messages"], json::array())
      << "a message is handed over once";

  // The computer last spoke to the relay before this step, so its age is exactly 12 s, which still
  // counts as online. After 31 more it is 43 s, which does not.
  now += 12;
  json status = call(app, "server/status", {{"server_ids", {serverId, "someone-else"}}});
  EXPECT_EQ(status["servers"][serverId],
            (json{{"paired", true}, {"online", true}, {"last_seen_ago", 12}}));
  EXPECT_EQ(status["servers"]["someone-else"]["paired"], false);
  now += 31;
  status = call(app, "server/status", {{"server_ids", {serverId}}});
  EXPECT_EQ(status["servers"][serverId]["online"], false);
  EXPECT_EQ(status["servers"][serverId]["last_seen_ago"], 43);
  // The computer's identifiers are nobody else's business.
  Device stranger(http, now, url());
  // The computer was seen 43 s ago, yet an app that isn't paired with it gets null for its age, so
  // the answer gives nothing away about it.
  status = call(stranger, "server/status", {{"server_ids", {serverId}}});
  EXPECT_EQ(status["servers"][serverId],
            (json{{"paired", false}, {"online", false}, {"last_seen_ago", nullptr}}));
}

TEST_F(RelayServiceTest, ACodeOpensOnceForTenMinutesAndIsClaimedOnce) {
  pair();
  // pair() has already used up the code's one claim.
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
  // The code has been claimed but its ten minutes are still running, so another computer cannot
  // take it over.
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
  // One second past the 600 s that pair() sees granted. An expired code gives the same error as a
  // claimed one.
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
  now += 100;
  // 600 s were granted at the first opening and 100 have passed. Opening the code again makes it
  // claimable once more but does not extend its life.
  EXPECT_EQ(call(computer, "pair/open", opening)["expires_in"], 500) << "the expiry stays";
  Device rightApp(http, now, url());
  EXPECT_EQ(call(rightApp, "pair/claim", claim)["server_name"], "Den PC");
  EXPECT_EQ(failure(rightApp, "pair/claim", claim).error, "unknown_code")
      << "each opening is claimed once";

  Device stranger(http, now, url());
  EXPECT_EQ(failure(stranger, "pair/open", opening).error, "code_in_use")
      << "only the computer that opened it";
  // This makes 601 s since the first opening, so the code is now refused even to the computer that
  // opened it.
  now += 501;
  EXPECT_EQ(failure(computer, "pair/open", opening).error, "code_in_use")
      << "an expired code stays used";
}

TEST_F(RelayServiceTest, OnlyPairedSidesReachEachOtherAndOnlyTheyUnpair) {
  const std::string serverId = pair()["server_id"];
  const std::string appKey = run(app.client->publicKey());
  Device stranger(http, now, url());
  const std::string strangerKey = run(stranger.client->publicKey());
  // With the notice taken out, a later empty poll proves that the refused requests left nothing
  // behind.
  call(computer, "signal/poll", json::object());  // the pairing notice

  RelayException error = failure(stranger, "signal/send",
                                 {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  EXPECT_EQ(error.status, 403);
  EXPECT_EQ(error.error, "not_paired");
  EXPECT_STREQ(error.what(), "That computer is no longer paired with this device.");
  // The rule holds in the other direction too: a computer cannot write to an app key that never
  // claimed one of its codes.
  error = failure(computer, "signal/send",
                  {{"to_app", strangerKey}, {"session", "s"}, {"payload", "x"}});
  EXPECT_EQ(error.status, 403);
  EXPECT_EQ(error.error, "not_paired");
  // The two forms of unpairing end differently for a stranger. Naming an app is refused with 403,
  // while naming a computer it isn't paired with is an ordinary answer saying that nothing was
  // removed.
  EXPECT_EQ(failure(stranger, "unpair", {{"app_key", appKey}}).status, 403);
  EXPECT_EQ(call(stranger, "unpair", {{"server_id", serverId}})["removed"], false);
  EXPECT_EQ(call(computer, "signal/poll", json::object())["messages"], json::array())
      << "nothing refused was kept";
  EXPECT_EQ(call(stranger, "signal/poll", json::object())["messages"], json::array());

  // One side is enough to end the pairing. The app then sees the computer as unpaired and can no
  // longer send to it.
  EXPECT_EQ(call(computer, "unpair", {{"app_key", appKey}})["removed"], true);
  EXPECT_EQ(call(app, "server/status", {{"server_ids", {serverId}}})["servers"][serverId]["paired"],
            false);
  EXPECT_EQ(
      failure(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}})
          .status,
      403);

  // Paired again, and this time the app unpairs: the computer is told who left.
  pair(link::newPairCode(crypto));
  // Takes out the new claim's notice, so that the unpairing's notice is the only message in the
  // comparison below.
  call(computer, "signal/poll", json::object());
  EXPECT_EQ(call(app, "unpair", {{"server_id", serverId}})["removed"], true);
  EXPECT_EQ(call(computer, "signal/poll", json::object())["messages"],
            (json::array(
                {{{"session", "unpair"}, {"from", appKey}, {"payload", R"({"type":"unpair"})"}}})));
}

TEST_F(RelayServiceTest, EveryFaultyEnvelopeIsRefusedWithItsStatusAndNothingKept) {
  const std::string serverId = pair()["server_id"];
  call(computer, "signal/poll", json::object());
  const std::string body = ordered_json{{"server_ids", {serverId}}}.dump();
  // Posted to several paths below, always with the same nonce, which is what makes the order of
  // the cases matter.
  const auto good = envelope("server/status", body, now);
  auto tampered = good;
  // The signature is still the one made for the body with a single id.
  tampered.body = ordered_json{{"server_ids", {serverId, "x"}}}.dump();
  auto badSig = good;
  // 64 bytes is the length of an Ed25519 signature, so this one fails for its content and not for
  // its size.
  badSig.sig = link::toBase64(Bytes(64, 3));

  struct Case {
    const char* name;
    std::string path, text;
    int status;
    std::string error;
  };
  // The order is part of the test. The good envelope is first sent to "unpair" and "admin" and
  // refused there, then accepted with 200 at its own path, which shows that a refusal does not use
  // up its nonce. Only after that success is the same text a replay. A case put after "first use"
  // that sends `good` to its own path would get 409.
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
    // The accepted case has no error to compare.
    if (c.error.empty()) continue;
    EXPECT_EQ(answer.body["ok"], false) << c.name;
    EXPECT_EQ(answer.body["error"], c.error) << c.name;
    EXPECT_TRUE(answer.body["message"].is_string()) << c.name;
  }
  EXPECT_EQ(post("server/status", good.toJson(), "GET").status, 405);
  // Makes sure the envelope really carries the limit itself, so the next check is about 300 s, one
  // second inside the 301 refused above.
  EXPECT_EQ(envelope("server/status", body, now + 300).time, now + 300);
  EXPECT_EQ(post("server/status", envelope("server/status", body, now + 300).toJson()).status, 200)
      << "300 s off is still in time";

  // One line per refusal, without the key, nonce or body in full.
  EXPECT_GE(relay->log.size(), 8u);
  for (const auto& line : relay->log) {
    EXPECT_TRUE(line.starts_with("Refused ")) << line;
    EXPECT_EQ(line.find(good.key), std::string::npos) << line;
    EXPECT_EQ(line.find(good.nonce), std::string::npos) << line;
  }
}

// Speaks HTTP by hand over a plain socket, because the point is to send headers and then no body.
TEST_F(RelayServiceTest, ABodyFarTooLargeOrOfUnknownLengthIsRefusedUnread) {
  struct Case {
    std::string headers, status;
  };
  // Each entry ends its headers, and the body they announce never arrives in full. An answer can
  // therefore only come from a relay that decides by the headers alone. The chunked one goes as
  // far as its first chunk size, hex 10000, which is 65536 bytes.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n\r\n10000\r\n", "HTTP/1.1 411"},
      {"Content-Length: 1073741824\r\n\r\n", "HTTP/1.1 413"},
      // Far over the 64 KiB the relay takes, though small: not held in memory while it comes.
      {"Content-Length: 200000\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(relay->server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a connection to a listening socket by itself, so this blocking call
    // returns even though the loop is not turning here.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "POST /harmovia/api/signal/poll.php HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers;
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    // Reading must not block, because the loop has to turn between reads for the answer to arrive.
    // The blank line that ends the headers is enough, as only the status is compared.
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
  // The mailbox has to be empty here: with the pairing notice still in it, the 64th message below
  // would already be refused.
  call(computer, "signal/poll", json::object());
  // One byte over 16 KiB. The message is refused for its own size, whatever room the mailbox has.
  RelayException error = failure(
      app, "signal/send",
      {{"to_server", serverId}, {"session", "s"}, {"payload", std::string(16 * 1024 + 1, 'x')}});
  EXPECT_EQ(error.status, 413);
  for (int i = 0; i < 64; ++i)
    call(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  error =
      failure(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  EXPECT_EQ(error.status, 429);
  EXPECT_EQ(error.error, "mailbox_full");
  now += 61;
  EXPECT_EQ(call(computer, "signal/poll", json::object())["messages"], json::array())
      << "messages expire after a minute";
  // Would throw, and so fail the test, if the 64 expired messages still counted.
  call(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
}

// The relay's request handler reached in process, on virtual time: held polls wait for
// mail, for their wait or for their client without the test waiting along.
class HeldPollTest : public ::testing::Test {
 public:  // the computer's coroutines take the fixture as a parameter
  // Leaves every test with a paired app and computer and an empty mailbox. The members'
  // initialisers have all run before this body starts, so call can already use the clock, the
  // relay and both devices.
  HeldPollTest() {
    const std::string computerKey = run(computer.client->publicKey());
    call(computer, "pair/open",
         {{"lookup", lookupOf(kCode)},
          {"server_name", "Den PC"},
          {"server_mac", link::toBase64(Bytes(32, 1))}});
    serverId = call(app, "pair/claim",
                    {{"lookup", lookupOf(kCode)},
                     {"app_name", "Car"},
                     {"app_mac", link::toBase64(Bytes(32, 2))}})["server_id"];
    call(computer, "signal/poll", json::object());  // the pairing notice
  }

  // The minute is virtual time, so polls that wait 20 s fit within it and cost the test almost
  // nothing.
  template <class T>
  T run(Task<T> task) {
    return test::runVirtual(clock, std::move(task), 1min);
  }
  json call(Device& device, const char* path, ordered_json body) {
    return run(device.client->call(path, std::move(body)));
  }
  // The temporaries of the braced body end with the first statement, so none of them has to live
  // across the suspension in the second.
  Task<json> poll(int wait) {
    auto polling = computer.client->call("signal/poll", {{"wait", wait}});
    co_return co_await std::move(polling);
  }
  // The session is taken by value: a coroutine keeps its parameters in its frame, so the text is
  // still there after the sleep.
  Task<void> sendAfter(Duration delay, std::string session) {
    co_await sleep(delay);
    auto send = app.client->call("signal/send",
                                 {{"to_server", serverId}, {"session", session}, {"payload", "p"}});
    co_await std::move(send);
  }
  // How long a poll took to answer on the relay's clock, and its messages.
  std::pair<Duration, json> timed(Device& device, ordered_json body) {
    const TimePoint start = clock.now();
    json messages = call(device, "signal/poll", std::move(body))["messages"];
    return {clock.now() - start, std::move(messages)};
  }

  // The clock and its scope come first because everything below is built, used and destroyed under
  // them.
  VirtualScheduler clock;
  SchedulerScope scope{clock};
  test::TempFolder folder;
  std::int64_t now = 1'800'000'000;
  // Optional so that a test can end the relay and start another on the same database. The devices
  // are built on *relay, and emplace constructs the new relay in the same storage, so that address
  // stays good after a restart. Between reset and emplace no device may be used.
  std::optional<test::InProcessRelay> relay{std::in_place, (folder.path() / "relay.db").string(),
                                            crypto, now};
  Device app{*relay, now, test::InProcessRelay::url()};
  Device computer{*relay, now, test::InProcessRelay::url()};
  std::string serverId;
};

// Covers how a held poll ends, by mail or by its wait, and then that mail not yet collected is
// still there for a new relay on the same file.
TEST_F(HeldPollTest, TheComputersPollWaitsForMailOrItsWaitAndARestartLosesNothing) {
  auto both = [&]() -> Task<json> {
    TaskScope sender;
    // The send runs beside the poll, which is already waiting when the mail arrives after 300 ms.
    // The bounds checked below show that the poll did wait, and that it ended long before its own
    // 5 s.
    sender.spawn(sendAfter(300ms, "w"));
    auto waiting = poll(5);
    co_return co_await std::move(waiting);
  };
  const TimePoint start = clock.now();
  json mail = run(both());
  EXPECT_GE(clock.now() - start, 300ms);
  EXPECT_LT(clock.now() - start, 1s) << "woken by the mail, not the wait";
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["session"], "w");

  // An app's poll does not wait; a computer's empty one ends with its wait, seen by the
  // relay's tick once a second.
  EXPECT_EQ(timed(app, {{"wait", 5}}), std::pair(Duration(0), json::array()));
  // Far below what any integer type can hold, so this also covers turning the number into a
  // duration.
  EXPECT_EQ(timed(computer, {{"wait", -1e300}}), std::pair(Duration(0), json::array()))
      << "a wait below zero is none";
  // The wait ends after 1 s but is noticed at a tick, which can come up to a second later, hence a
  // range of 1 to 2 s.
  const auto [waited, none] = timed(computer, {{"wait", 1}});
  EXPECT_GE(waited, 1s);
  EXPECT_LE(waited, 2s);
  EXPECT_EQ(none, json::array());

  call(app, "signal/send", {{"to_server", serverId}, {"session", "r"}, {"payload", "kept"}});
  // The old relay is destroyed before the new one opens the same database file.
  relay.reset();
  relay.emplace((folder.path() / "relay.db").string(), crypto, now);
  mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["payload"], "kept");
}

TEST_F(HeldPollTest, APollGivenUpOrReplacedTakesNoMailWithIt) {
  // The client gives up on its poll: the relay lets it go, and the mail waits.
  SpawnHandle leaving = spawn([](HeldPollTest& test) -> Task<void> {
    auto waiting = test.poll(20);
    co_await std::move(waiting);
    ADD_FAILURE() << "a poll given up was answered";
  }(*this));
  // Gives the poll time to reach the relay and be held there.
  clock.runFor(100ms);
  EXPECT_EQ(relay->requests.heldPolls(), 1u);
  leaving.cancel();
  // Checked without moving the clock: cancelling releases the held poll at once, not at the next
  // tick.
  EXPECT_EQ(relay->requests.heldPolls(), 0u);
  // Were the abandoned poll still held, this message would go to it and be lost; the poll that
  // follows has to receive it.
  run(sendAfter(0s, "after"));
  json mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 1u) << mail;
  EXPECT_EQ(mail["messages"][0]["session"], "after");

  // A computer polls one at a time: a newer poll answers the older one at once, empty, and
  // the mail goes to the newer.
  auto twoPolls = [&]() -> Task<std::pair<json, json>> {
    TaskScope older;
    json olderMail = nullptr;
    older.spawn([](HeldPollTest& test, json& into) -> Task<void> {
      auto waiting = test.poll(20);
      into = co_await std::move(waiting);
    }(*this, olderMail));
    // The older poll starts at 0 s, the newer at 1 s and the mail is sent at 2 s. Both polls may
    // wait 20 s, so the older one can only have its empty answer by now because the newer one
    // replaced it.
    co_await sleep(1s);
    TaskScope sender;
    sender.spawn(sendAfter(1s, "newer"));
    auto newer = poll(20);
    json newerMail = co_await std::move(newer);
    co_return std::pair(std::move(olderMail), std::move(newerMail));
  };
  const auto [older, newer] = run(twoPolls());
  EXPECT_EQ(older["messages"], json::array());
  ASSERT_EQ(newer["messages"].size(), 1u) << newer;
  EXPECT_EQ(newer["messages"][0]["session"], "newer");
}

TEST_F(RelayServiceTest, AComputerHasAtMostTenCodesOpenAtOnce) {
  // Each number gives a code of its own, from CODE0 to CODE10.
  auto opening = [](int code) {
    return ordered_json{{"lookup", lookupOf("CODE" + std::to_string(code))},
                        {"server_name", "Den PC"},
                        {"server_mac", link::toBase64(Bytes(32, 1))}};
  };
  for (int code = 0; code < 10; ++code) call(computer, "pair/open", opening(code));
  // Codes 0 to 9 are open, so this is the eleventh.
  const RelayException error = failure(computer, "pair/open", opening(10));
  EXPECT_EQ(error.status, 429);
  EXPECT_EQ(error.error, "too_many_codes");
  EXPECT_STREQ(error.what(),
               "This computer has opened too many pairing codes. Try again in ten minutes.");

  now += 100;
  EXPECT_EQ(call(computer, "pair/open", opening(3))["expires_in"], 500)
      << "an open code is opened again whatever the count";
  EXPECT_EQ(call(app, "pair/claim",
                 {{"lookup", lookupOf("CODE3")},
                  {"app_name", "Car"},
                  {"app_mac", link::toBase64(Bytes(32, 2))}})["server_name"],
            "Den PC");
  // 601 s after the ten were opened. Reopening code 3 did not extend it, so it has expired with
  // the rest.
  now += 501;
  EXPECT_EQ(call(computer, "pair/open", opening(10))["expires_in"], 600)
      << "expired codes no longer count, and the refused one was never taken";
}

TEST_F(RelayServiceTest, PairingNoticesWaitWithinTheMailboxCap) {
  const ordered_json opening = {{"lookup", lookupOf(kCode)},
                                {"server_name", "Den PC"},
                                {"server_mac", link::toBase64(Bytes(32, 1))}};
  const ordered_json claim = {
      {"lookup", lookupOf(kCode)}, {"app_name", "Car"}, {"app_mac", link::toBase64(Bytes(32, 2))}};
  // The computer does not poll until the cap is met, so its mailbox only grows. `now` stands still
  // in this test, so neither the code nor any message expires.
  const std::string serverId = pair()["server_id"];
  auto paired = [&] {
    return call(app, "server/status", {{"server_ids", {serverId}}})["servers"][serverId]["paired"];
  };
  // Each round leaves the computer two notices, the claim's and the unpairing's, while it
  // is away.
  std::optional<RelayException> refused;
  int refusedRound = 0;
  // After r full rounds the mailbox holds 1 + 2r messages. Round 31 leaves 63, the unpairing in
  // round 32 makes it 64, and the claim that follows finds no room for its notice. The limit of 40
  // only ends the loop if no cap applies.
  for (int round = 1; round <= 40 && !refused; ++round) {
    call(app, "unpair", {{"server_id", serverId}});
    call(computer, "pair/open", opening);
    // Most rounds must succeed, so the exception is caught here instead of through failure, which
    // would report each success as an error.
    try {
      call(app, "pair/claim", claim);
    } catch (const RelayException& error) {
      refused = error;
      refusedRound = round;
    }
  }
  ASSERT_TRUE(refused) << "the claims never met the cap";
  EXPECT_EQ(refusedRound, 32) << "the first pairing's notice and 31 rounds', and this round's "
                                 "unpairing, are 64";
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->error, "mailbox_full");
  EXPECT_EQ(paired(), false) << "a refused claim pairs nobody";
  // This poll empties the mailbox, which is why the same claim goes through in the next step.
  EXPECT_EQ(call(computer, "signal/poll", json::object())["messages"].size(), 64u);
  EXPECT_EQ(call(app, "pair/claim", claim)["server_id"], serverId)
      << "the refused claim left the code to be claimed";

  // Offers fill the mailbox up; the app that leaves then is still unpaired.
  for (int i = 0; i < 63; ++i)
    call(app, "signal/send", {{"to_server", serverId}, {"session", "s"}, {"payload", "x"}});
  // The claim's notice and 63 offers fill all 64 places. Unpairing must work even so, unlike a
  // claim, which is refused when its notice does not fit.
  EXPECT_EQ(call(app, "unpair", {{"server_id", serverId}})["removed"], true);
  EXPECT_EQ(paired(), false);
  const json mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 64u);
  // The last message is still an offer, so none was pushed out to make room for an unpairing
  // notice.
  EXPECT_EQ(mail["messages"][63]["session"], "s");
}

TEST_F(RelayServiceTest, APollHandsOverAtMostAMailboxOldestFirst) {
  // As an older relay may have left them, with no cap on notices.
  const std::string computerKey = run(computer.client->publicKey());
  // Written straight to the store, past the service and its cap. The numbered payloads show both
  // the order and where each poll stops.
  for (int i = 0; i < 100; ++i)
    relay->store.post(computerKey, {"s", "k", std::to_string(i)}, now + 60, 1000, now);
  json mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 64u);
  EXPECT_EQ(mail["messages"][0]["payload"], "0");
  EXPECT_EQ(mail["messages"][63]["payload"], "63");
  // 100 less the 64 already handed over. Starting at "64" shows that a poll removes only the
  // messages it returns.
  mail = call(computer, "signal/poll", json::object());
  ASSERT_EQ(mail["messages"].size(), 36u);
  EXPECT_EQ(mail["messages"][0]["payload"], "64");
}

TEST_F(RelayServiceTest, ComputersNobodyNeedsArePruned) {
  auto open = [&](Device& device, const std::string& code) -> std::string {
    return call(device, "pair/open",
                {{"lookup", lookupOf(code)},
                 {"server_name", "PC"},
                 {"server_mac", link::toBase64(Bytes(32, 1))}})["server_id"];
  };
  // Asks the store itself, because a request from the computer could change what is being checked.
  auto filed = [&](const std::string& id) { return relay->store.computerById(id).has_value(); };
  Device idle(http, now, url()), polling(http, now, url()), leaving(http, now, url());
  // Sets up one computer for each reason to be kept: `idle` has only an open code, `polling` will
  // have been seen recently, `computer` is paired, and `leaving` has mail waiting after its app
  // has gone.
  const std::string idleId = open(idle, "IDLE");
  const std::string pollingId = open(polling, "POLLING");
  const std::string pairedId = pair()["server_id"];
  call(computer, "signal/poll", json::object());
  const std::string leavingId = open(leaving, "LEAVING");
  call(app, "pair/claim",
       {{"lookup", lookupOf("LEAVING")},
        {"app_name", "Car"},
        {"app_mac", link::toBase64(Bytes(32, 2))}});
  call(app, "unpair", {{"server_id", leavingId}});  // its notice waits for it

  // One second before the codes opened above expire.
  now += 599;
  relay->service.prune();
  EXPECT_TRUE(filed(idleId)) << "its code is still open";
  // Now 601 s after the openings. The codes have expired, and only `polling` makes a request
  // before the next pruning.
  now += 2;
  call(polling, "signal/poll", json::object());
  relay->service.prune();
  EXPECT_FALSE(filed(idleId)) << "its code expired and it was never seen";
  EXPECT_TRUE(filed(pollingId)) << "seen just now";
  EXPECT_TRUE(filed(pairedId)) << "paired";
  EXPECT_TRUE(filed(leavingId)) << "the unpairing notice waits for it";

  // Long enough for the unpairing notice to expire and for the last poll of `polling` to be too
  // old. The paired computer has no open code, mail or recent poll either, so its pairing alone
  // keeps it.
  now += RelayService::kNoticeLife;
  relay->service.prune();
  EXPECT_FALSE(filed(pollingId));
  EXPECT_FALSE(filed(leavingId));
  EXPECT_TRUE(filed(pairedId));
  // The id is the same as before pruning although its record was deleted, so an id does not depend
  // on what the store remembers.
  EXPECT_EQ(open(idle, "IDLE AGAIN"), idleId) << "one that comes back is filed again";
  EXPECT_TRUE(filed(idleId));
}

TEST_F(RelayServiceTest, AStoreLockedByAnotherWriterIsRefusedAtOnceAndPruningCarriesOn) {
  const std::string computerKey = run(computer.client->publicKey());
  // A second connection to the same file stands in for another process. BEGIN IMMEDIATE takes
  // SQLite's write lock at once, without waiting for a first write, and holds it until the
  // ROLLBACK.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() / "relay.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Real time is measured, not `now`: the service is called directly on this thread, so waiting
  // for the lock would block everything else on the loop.
  const auto asked = std::chrono::steady_clock::now();
  const RelayReply reply = relay->service.collectMail(computerKey);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body["error"], "unavailable");
  EXPECT_TRUE(reply.refusal.starts_with("unavailable: database is locked")) << reply.refusal;
  // Leaves only what pruning logs to be counted.
  relay->log.clear();
  relay->service.prune();
  ASSERT_EQ(relay->log.size(), 1u);
  EXPECT_EQ(relay->log[0], "The relay store failed pruning: database is locked");

  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // With the lock released the same request succeeds, and the pruning after it adds no line to the
  // log.
  EXPECT_EQ(relay->service.collectMail(computerKey).status, 200);
  relay->service.prune();
  EXPECT_EQ(relay->log.size(), 1u);
}

// What a TURN server computes from its shared secret to check a user name's password.
std::string turnPasswordAsTheServerChecksIt(const std::string& secret, const std::string& user) {
  // Uses GLib's HMAC instead of the code under test, so the two check each other. GLib returns hex
  // text, while the password is the base64 of the raw bytes, so each pair of digits becomes one
  // byte first, "ef" becoming 239. The -1 has GLib measure the user name itself, and the returned
  // string has to be freed.
  gchar* hex =
      g_compute_hmac_for_string(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()),
                                secret.size(), user.c_str(), -1);
  Bytes digest;
  for (const gchar* at = hex; at[0] && at[1]; at += 2)
    digest.push_back(static_cast<std::uint8_t>(std::stoi(std::string(at, 2), nullptr, 16)));
  g_free(hex);
  return link::toBase64(digest);
}

TEST_F(RelayServiceTest, TurnCredentialsGoToPairedSidesOnlyAndExpireAfterTheirLifetime) {
  const std::string serverId = pair()["server_id"];
  RelayException error = failure(app, "turn/credentials", json::object());
  EXPECT_EQ(error.status, 404) << "a relay offering no TURN server knows no such request";
  EXPECT_EQ(error.error, "unknown_path");

  const std::vector<std::string> uris = {"turn:198.51.100.3:3478?transport=udp",
                                         "turn:198.51.100.3:3478?transport=tcp",
                                         "turns:turn.example.org:5349"};
  // From here on the relay knows the request. Credentials last 600 s, the third argument.
  relay->service.offerTurn(TurnCredentials(uris, "the shared secret", 600));
  Device stranger(http, now, url());
  error = failure(stranger, "turn/credentials", json::object());
  EXPECT_EQ(error.status, 403) << "an app paired with nothing";
  EXPECT_EQ(error.error, "not_allowed");
  // Opening a code makes it a computer the relay knows, but no app has claimed it, and only a
  // pairing gives a right to credentials.
  Device lonelyComputer(http, now, url());
  call(lonelyComputer, "pair/open",
       {{"lookup", lookupOf("ABCDEFGHJKMNPQRS")},
        {"server_name", "Attic PC"},
        {"server_mac", link::toBase64(Bytes(32, 1))}});
  EXPECT_EQ(failure(lonelyComputer, "turn/credentials", json::object()).error, "not_allowed")
      << "a computer with no device";

  const std::string appKey = run(app.client->publicKey());
  for (Device* side : {&app, &computer}) {
    const json answer = call(*side, "turn/credentials", json::object());
    const std::string key = run(side->client->publicKey());
    // The user name is the expiry time, a colon and an id made from the asker's key. With `now` at
    // 1800000000 and 600 s to live it starts with "1800000600:". A TURN server can read the expiry
    // from it and check the password with the secret alone.
    const std::string user = std::to_string(now + 600) + ":" + relay->service.computerIdOf(key);
    EXPECT_EQ(answer["urls"], uris);
    EXPECT_EQ(answer["username"], user);
    EXPECT_EQ(answer["credential"], turnPasswordAsTheServerChecksIt("the shared secret", user));
    EXPECT_EQ(answer["expires"], now + 600);
    EXPECT_EQ(answer["ttl"], 600);
  }
  now += 100;
  EXPECT_EQ(call(app, "turn/credentials", json::object())["expires"], now + 600)
      << "every request gets a full lifetime from now";

  // A bad signature is refused before anyone's pairing is looked at.
  auto forged =
      link::signRequest(crypto, rogueKeys, "turn/credentials", "{}", now, link::newNonce(crypto));
  // The key named is that of the paired app, but the signature was made with another. A 401
  // instead of credentials shows that naming a paired key is not enough.
  forged.key = appKey;
  const Raw answer = post("turn/credentials", forged.toJson());
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body["error"], "bad_signature");
  EXPECT_FALSE(answer.body.contains("credential"));

  call(app, "unpair", {{"server_id", serverId}});
  EXPECT_EQ(failure(app, "turn/credentials", json::object()).error, "not_allowed")
      << "unpaired again";
}

TEST(TurnCredentialsTest, TheirPasswordIsTheBase64HmacSha1OfTheUserName) {
  // RFC 2202, test case 2.
  EXPECT_EQ(TurnCredentials::passwordFor("Jefe", "what do ya want for nothing?"),
            "7/zfauXrL6LSdBbV8YTfnCWafHk=");
  const TurnCredentials turn({"turn:t.example.org"}, "s");
  // 12 hours are 43200 s, so credentials issued at time 1000 expire at 44200, the number that
  // starts the user name below.
  EXPECT_EQ(turn.lifetime(), 12 * 3600) << "the default lifetime";
  EXPECT_EQ(turn.issue("name", 1000)["username"], "44200:name");
}

TEST(TurnCredentialsTest, OnlyTurnUrisAndARealSecretAreTaken) {
  // The forms accepted: a host name, an IPv4 address or an IPv6 address in brackets, with or
  // without a port, and with udp or tcp as transport.
  for (const char* uri : {"turn:t.example.org", "turn:t.example.org:3478?transport=udp",
                          "turn:198.51.100.3:3478?transport=tcp", "turns:t.example.org:5349",
                          "turns:t.example.org:443?transport=tcp", "turn:[2001:db8::1]:3478"}) {
    SCOPED_TRACE(uri);
    EXPECT_NO_THROW(TurnCredentials({uri}, "s"));
  }
  // Each entry breaks one rule: the wrong scheme, slashes after it, an empty host, a port outside
  // 1 to 65535 or not a number, an unknown transport, udp together with turns, a user name and
  // password in the URI, or a bracket left open.
  for (const char* uri :
       {"stun:t.example.org:3478", "turn://t.example.org:3478", "turn:", "turn::3478",
        "turn:t.example.org:0", "turn:t.example.org:65536", "turn:t.example.org:34x8",
        "turn:t.example.org?transport=sctp", "turns:t.example.org?transport=udp",
        "turn:user:pass@t.example.org:3478", "turn:[2001:db8::1"}) {
    SCOPED_TRACE(uri);
    EXPECT_THROW(TurnCredentials({uri}, "s"), std::invalid_argument);
  }
  // An empty list, an empty secret and a lifetime of zero are refused in the constructor, so no
  // unusable object comes to exist.
  EXPECT_THROW(TurnCredentials({}, "s"), std::invalid_argument);
  EXPECT_THROW(TurnCredentials({"turn:t.example.org"}, ""), std::invalid_argument);
  EXPECT_THROW(TurnCredentials({"turn:t.example.org"}, "s", 0), std::invalid_argument);

  test::TempFolder folder;
  const auto file = folder.path() / "secret";
  g_file_set_contents(file.c_str(), "the secret\n", -1, nullptr);
  // Issued at time 0 with the default lifetime, so the user name is "43200:n". The credentials
  // match only if the newline was removed before the secret was used.
  EXPECT_EQ(
      TurnCredentials::fromSecretFile({"turn:t.example.org"}, file).issue("n", 0)["credential"],
      TurnCredentials::passwordFor("the secret", "43200:n"))
      << "the file's line end is no part of the secret";
  // A file that cannot be read is a runtime_error, unlike the invalid_argument for bad values, so
  // a handler for one does not catch the other.
  EXPECT_THROW(TurnCredentials::fromSecretFile({"turn:t.example.org"}, folder.path() / "none"),
               std::runtime_error);
}

}  // namespace
}  // namespace hv::relay

/*
 * Tests RelayClient from the outside: which address it calls, how its key seed is made, kept and
 * moved, how requests are signed, and how failures turn into a RelayException with a user-facing
 * sentence. Most tests share a fixture that runs coroutines on the real GLib loop against a
 * loopback HTTP server with scripted answers, then reads back the requests that server recorded.
 * The client takes its address from the relayUrl preference, so the fixture sets that before a
 * test calls. The time-out test instead uses virtual time and an HTTP client that stays silent.
 */
#include "app/computer/relay_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/async/completer.h"
#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_stores.h"
#include "tests/support/self_signed.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::bytesOf;
using test::ScriptedAnswer;

const platform::SodiumCrypto crypto;
constexpr const char* kPath = "/harmovia/api/signal/poll.php";

// A secret store whose every step waits for the loop, as the Secret Service does, so first
// uses of the key overlap.
class SlowSecrets final : public platform::SecretStore {
 public:
  test::MemorySecrets kept;
  // Counts writes that got past their sleep, so a use cancelled while still waiting adds nothing.
  // Tests compare it with 1 to prove that a single seed was stored.
  int writes = 0;
  Task<std::optional<std::string>> read(std::string name) override {
    co_await sleep(5ms);
    co_return co_await kept.read(std::move(name));
  }
  Task<void> write(std::string name, std::string value) override {
    co_await sleep(5ms);
    ++writes;
    co_await kept.write(std::move(name), std::move(value));
  }
  Task<void> remove(std::string name) override { co_await kept.remove(std::move(name)); }
};

class RelayClientTest : public ::testing::Test {
 protected:
  // The setting wins over the built-in address given to the client below, which is what brings the
  // calls to the loopback server. Its trailing slash means each call also depends on the slash
  // being trimmed.
  void SetUp() override { preferences.values["relayUrl"] = server.url("/harmovia/api/"); }
  void TearDown() override {
    // Runs callbacks that are already due while the fixture's members still exist. FALSE means no
    // blocking, so the loop ends as soon as nothing is ready; the cap of 1000 stops it if sources
    // keep becoming ready.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  template <class T>
  T run(Task<T> task) {
    return test::runOnLoop(std::move(task));
  }
  // Returns the exception the call threw. A call that succeeds is recorded as a failure and yields
  // an empty exception, so the test goes on to its remaining checks instead of stopping.
  RelayException failureOf(Task<nlohmann::json> call) {
    try {
      run(std::move(call));
    } catch (const RelayException& error) {
      return error;
    }
    ADD_FAILURE() << "the call did not fail";
    return RelayException("");
  }
  // Decodes the envelope of a recorded request, counted from 0. The at() throws when fewer
  // requests arrived, which fails the test rather than reading past the end.
  link::RequestEnvelope envelopeSent(std::size_t index = 0) {
    const auto& body = server.requests().at(index).body;
    return link::readEnvelope(std::string(body.begin(), body.end()));
  }

  GLibScheduler scheduler;
  // Declared after the scheduler it refers to, so it is destroyed before it. The client comes last
  // because its constructor takes the members above it.
  SchedulerScope scope{scheduler};
  test::LoopbackHttpServer server;
  platform::SoupHttpClient http;
  test::MemoryStore preferences;
  SlowSecrets secrets;
  // The clock is fixed, so the time in a signed envelope can be compared exactly.
  RelayClient client{preferences, secrets, http, crypto, "https://relay.example/harmovia/api", [] {
                       return std::int64_t{1700000000};
                     }};
};

TEST_F(RelayClientTest, BaseUrlComesFromTheSettingOrTheBuiltInWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> setting;
    std::string builtIn, expected;
  };
  // A non-empty setting wins and loses all its trailing slashes; an empty or absent one falls back
  // to the built-in address, trimmed the same way. A lone "/" still counts as set, so it trims to
  // an empty address and not to the built-in one.
  const Case cases[] = {
      {"https://mine.example/api///", "https://b/x", "https://mine.example/api"},
      {"", "https://b/x/", "https://b/x"},
      {std::nullopt, "https://b/x", "https://b/x"},
      {"/", "https://b/x", ""},
  };
  for (const auto& c : cases) {
    test::MemoryStore settings;
    if (c.setting) settings.values["relayUrl"] = *c.setting;
    RelayClient other(settings, secrets, http, crypto, c.builtIn);
    EXPECT_EQ(other.baseUrl(), c.expected) << c.setting.value_or("(none)");
  }

  ::setenv(kRelayUrlVariable, "http://127.0.0.1:8790/harmovia/api", 1);
  EXPECT_EQ(builtInRelayUrl(), "http://127.0.0.1:8790/harmovia/api");
  ::setenv(kRelayUrlVariable, "", 1);
  // An empty variable counts as unset, just as an empty setting does.
  EXPECT_EQ(builtInRelayUrl(), kDefaultRelayUrl);
  ::unsetenv(kRelayUrlVariable);
  EXPECT_TRUE(std::string(kDefaultRelayUrl).starts_with("https://"));
  EXPECT_TRUE(std::string(kDefaultRelayUrl).ends_with("/harmovia/api"));
}

TEST_F(RelayClientTest, OverlappingFirstUsesMakeOneSeedAndOneKey) {
  auto first = [&]() -> Task<std::vector<std::string>> {
    // Sized up front and not grown afterwards, because the coroutines below hold references to its
    // elements.
    std::vector<std::string> keys(3);
    TaskScope uses;
    int done = 0;
    // Each use starts while the seed is still missing, and the store's 5 ms sleep keeps the first
    // from finishing before the others ask. The lambda captures nothing: its arguments live in the
    // coroutine frame, while captures would die with the temporary lambda.
    for (auto& key : keys)
      uses.spawn([](RelayClient& c, std::string& out, int& count) -> Task<void> {
        out = co_await c.publicKey();
        ++count;
      }(client, key, done));
    while (done < 3) co_await sleep(1ms);
    co_return keys;
  };
  const auto keys = run(first());
  EXPECT_EQ(secrets.writes, 1);
  // Base64 turns each started group of 3 bytes into 4 characters, so a 32-byte key takes 11
  // groups, or 44 characters.
  EXPECT_EQ(keys[0].size(), 44u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[1], keys[2]);
  const auto seed = link::fixedFromBase64<32>(secrets.kept.values.at("deviceKeySeed"));
  ASSERT_TRUE(seed);
  EXPECT_EQ(keys[0], link::toBase64(crypto.keyPairFromSeed(*seed).publicKey));

  // A second client on the same stores stands for a later run. It must find the seed and write
  // nothing, so the count stays at 1.
  RelayClient later(preferences, secrets, http, crypto);
  EXPECT_EQ(run(later.publicKey()), keys[0]) << "the stored seed keeps the identity";
  EXPECT_EQ(secrets.writes, 1);
}

TEST_F(RelayClientTest, AFirstUseGivenUpHalfwayLeavesTheKeyToTheNext) {
  auto use = [](RelayClient& c) -> Task<void> { co_await c.publicKey(); };
  SpawnHandle abandoned = spawn(use(client));
  // The loop does not run between spawn and cancel, so the first use cannot have got past the
  // store's sleep and no seed is written yet. The next use must neither wait for the abandoned one
  // nor fail with it.
  abandoned.cancel();
  EXPECT_EQ(run(client.publicKey()).size(), 44u);
  EXPECT_EQ(secrets.writes, 1);
}

TEST_F(RelayClientTest, ASeedFoundInThePreferencesMovesToTheSecretStore) {
  const std::string seed = link::toBase64(Bytes(32, 7));
  preferences.values["deviceKeySeed"] = seed;
  EXPECT_EQ(run(client.publicKey()),
            link::toBase64(crypto.keyPairFromSeed(*link::fixedFromBase64<32>(seed)).publicKey));
  EXPECT_EQ(secrets.kept.values.at("deviceKeySeed"), seed);
  // The move leaves no second copy behind in the plain preferences.
  EXPECT_FALSE(preferences.values.contains("deviceKeySeed"));
}

// Where the seed ends up, by what the secret store, the key file and the settings hold at the
// first use.
TEST_F(RelayClientTest, TheKeyFileServesOnlyWhileNoSecretServiceAnswers) {
  const std::string a = link::toBase64(Bytes(32, 1)), b = link::toBase64(Bytes(32, 2));
  // The fields run from what each place holds beforehand, through the seed whose key must be used,
  // to what store and file hold afterwards. With a service, the store's seed a beats a differing b
  // in the file, and b stays there; a file that merely repeats a is removed.
  const struct {
    const char* what;
    bool service;
    std::optional<std::string> inStore, inFile, inSettings;
    std::string used;
    std::optional<std::string> storeAfter, fileAfter;
  } cases[] = {
      {"no service, an older build's setting", false, {}, {}, a, a, {}, a},
      {"no service, the file", false, {}, a, {}, a, {}, a},
      {"a service, the file moves in", true, {}, a, {}, a, a, {}},
      {"a service holding another key", true, a, b, {}, a, a, b},
      {"a service holding the file's key", true, a, a, {}, a, a, {}},
  };
  for (const auto& c : cases) {
    test::TempFolder folder;
    const auto file = folder.path() / RelayClient::kKeyFileName;
    test::MemoryStore settings;
    test::MemorySecrets store;
    // A store that lasts only for the run must not receive the seed, since it would be lost at
    // exit. The seed then belongs in the key file.
    store.forTheRunOnly = !c.service;
    if (c.inStore) store.values[RelayClient::kSeedName] = *c.inStore;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // client reads it. The newline checks that a line end after the seed does no harm.
    if (c.inFile) std::ofstream(file) << *c.inFile << "\n";
    if (c.inSettings) settings.values[RelayClient::kSeedName] = *c.inSettings;
    RelayClient device(settings, store, http, crypto, "https://relay.example/harmovia/api",
                       systemUnixSeconds, file);
    EXPECT_EQ(run(device.publicKey()),
              link::toBase64(crypto.keyPairFromSeed(*link::fixedFromBase64<32>(c.used)).publicKey))
        << c.what;
    EXPECT_FALSE(device.madeNewKey()) << c.what;
    EXPECT_EQ(store.values.contains(RelayClient::kSeedName)
                  ? std::optional(store.values.at(RelayClient::kSeedName))
                  : std::nullopt,
              c.storeAfter)
        << c.what;
    std::optional<std::string> fileAfter;
    // A missing file leaves fileAfter without a value, while an empty one gives an empty string,
    // so the two cannot be confused. Reading by line drops a final newline before the comparison.
    if (std::ifstream in{file}) std::getline(in, fileAfter.emplace());
    EXPECT_EQ(fileAfter, c.fileAfter) << c.what;
    EXPECT_FALSE(settings.values.contains(RelayClient::kSeedName)) << c.what;
  }
}

TEST_F(RelayClientTest, CallsPostASignedEnvelopeWithANewNonceEachTime) {
  server.answer(kPath, ScriptedAnswer{.body = bytesOf(R"({"ok": true, "messages": []})")});
  const auto answer = run(client.call("signal/poll", nlohmann::ordered_json::object()));
  EXPECT_EQ(answer["messages"], nlohmann::json::array());
  run(client.call("signal/poll", nlohmann::ordered_json::object()));

  ASSERT_EQ(server.requests().size(), 2u);
  const auto& request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const auto first = envelopeSent(0), second = envelopeSent(1);
  EXPECT_EQ(first.key, run(client.publicKey()));
  EXPECT_EQ(first.time, 1700000000);
  EXPECT_EQ(first.body, "{}");
  EXPECT_EQ(first.nonce.size(), 32u);
  // The signature covers the path as the caller names it, without the URL's prefix or its .php
  // ending.
  EXPECT_TRUE(link::signatureHolds(crypto, first, "signal/poll"));
  // Key, time, path and body are the same in both calls, so the nonce alone makes the signatures
  // differ.
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.sig, second.sig);
}

TEST_F(RelayClientTest, EveryAnswerThatIsNoSuccessBecomesItsSentence) {
  const std::string advice =
      ". Use the exact address your site ends up at (e.g. with or without \"www.\") in "
      "defaultRelayUrl.";
  struct Case {
    ScriptedAnswer answer;
    std::string message, error;
    int status;
  };
  // Success needs a JSON object whose ok is the boolean true: the number 1 fails, and so does the
  // array [true]. A failure uses the answer's own message if there is one, otherwise "Relay error"
  // and the status. Redirects and 405 get address advice instead, and 405 does so even when its
  // body says ok.
  const Case cases[] = {
      {{.status = 200, .body = bytesOf(R"({"ok": false})")}, "Relay error 200", "", 200},
      {{.status = 403, .body = bytesOf(R"({"ok": false, "message": "No.", "error": "no"})")},
       "No.",
       "no",
       403},
      {{.status = 200, .body = bytesOf(R"({"ok": 1, "message": "Odd."})")}, "Odd.", "", 200},
      {{.status = 302, .headers = {{"Location", "https://www.example/api"}}},
       "The relay address redirects to https://www.example/api" + advice,
       "",
       302},
      {{.status = 301}, "The relay address redirects" + advice, "", 301},
      {{.status = 405, .body = bytesOf(R"({"ok": true})")},
       "The relay rejected the request (405). The relay address probably redirects: open it in "
       "a browser and use the address it ends up at.",
       "",
       405},
      {{.status = 200, .body = bytesOf("<html>hello</html>")},
       "The relay address didn’t answer like a Harmovia relay (HTTP 200).",
       "",
       200},
      {{.status = 404, .body = bytesOf("[true]")},
       "The relay address didn’t answer like a Harmovia relay (HTTP 404).",
       "",
       404},
  };
  for (const auto& c : cases) {
    server.answer("/harmovia/api/unpair.php", c.answer);
    const RelayException error = failureOf(client.call("unpair", {{"server_id", "x"}}));
    EXPECT_EQ(error.what(), c.message);
    EXPECT_EQ(error.error, c.error) << c.message;
    EXPECT_EQ(error.status, c.status) << c.message;
  }
  // One request per case also rules out a silent retry after a failure.
  EXPECT_EQ(server.requests().size(), std::size(cases)) << "no redirect was followed";
}

TEST_F(RelayClientTest, ASuccessIsOkTrueWhateverTheStatus) {
  // The body decides here, although the status is 500. The 405 case above is the exception,
  // failing with this same body.
  server.answer(kPath, ScriptedAnswer{.status = 500, .body = bytesOf(R"({"ok": true})")});
  EXPECT_EQ(run(client.call("signal/poll", {}))["ok"], true);
}

TEST_F(RelayClientTest, NoAddressOrNoServerIsSaidPlainly) {
  RelayClient nowhere(preferences, secrets, http, crypto, "");
  // The client was built while the setting still held the server's address, so this refusal shows
  // that the setting is read at the call and not at construction.
  preferences.values["relayUrl"] = "";
  RelayException error = failureOf(nowhere.call("signal/poll", {}));
  // Both sides are character pointers, so EXPECT_EQ would compare addresses and not text. Status 0
  // means that no HTTP answer came.
  EXPECT_STREQ(error.what(), "No relay address is set.");
  EXPECT_EQ(error.status, 0);

  preferences.values["relayUrl"] = server.url("/harmovia/api");
  server.stopListening();
  error = failureOf(client.call("signal/poll", {}));
  EXPECT_STREQ(error.what(), "Couldn’t reach the Harmovia relay. Check your connection.");
  EXPECT_EQ(error.status, 0);
}

TEST_F(RelayClientTest, ATransportFailureIsASentenceForTheUserAndItsCauseForTheLog) {
  // A relay whose certificate nobody vouches for.
  test::LoopbackHttpServer unverified(test::kSelfSignedPem);
  preferences.values["relayUrl"] = unverified.url("/harmovia/api");
  ::testing::internal::CaptureStdout();
  const RelayException error = failureOf(client.call("signal/poll", {}));
  // Ends the capture before the checks, so that a failing check can print its report.
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_STREQ(error.what(), "Couldn’t reach the Harmovia relay. Check your connection.");
  const std::string line = "Relay request signal/poll failed: ";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // If the line ended right after the prefix, the two positions would be equal and the check would
  // fail, so some text must follow.
  EXPECT_GT(log.find('\n', at), at + line.size()) << "the cause follows: " << log;
}

// An HTTP client whose answers never come: the 20 s limit runs on virtual time.
class SilentHttp final : public platform::HttpClient {
 public:
  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    // Kept before the coroutine suspends, so the test can inspect the request after the time-out.
    // The Completer awaited next is never completed.
    last = std::move(request);
    co_return co_await Completer<platform::HttpResponse>();
  }
  platform::HttpRequest last;
};

TEST(RelayClientLimit, NoAnswerWithinTwentySecondsIsATimeOut) {
  VirtualScheduler clock;
  SchedulerScope scope{clock};
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  SilentHttp http;
  RelayClient client(preferences, secrets, http, crypto, "https://relay.example/harmovia/api");
  const TimePoint start = clock.now();
  try {
    // Virtual time moves without real waiting, so the limit costs the test no 20 seconds.
    test::runVirtual(clock, client.call("server/status", {{"server_ids", {"a"}}}));
    FAIL() << "the call did not fail";
  } catch (const RelayException& error) {
    EXPECT_STREQ(error.what(), "The Harmovia relay didn’t respond. Check your connection.");
    EXPECT_EQ(error.status, 0);
  }
  // The window places the time-out at the 20 s limit itself: not earlier, and less than a second
  // later.
  EXPECT_GE(clock.now() - start, 20s);
  EXPECT_LT(clock.now() - start, 21s);
  EXPECT_FALSE(http.last.followRedirects);
  EXPECT_EQ(http.last.url, "https://relay.example/harmovia/api/server/status.php");
}

}  // namespace
}  // namespace hv

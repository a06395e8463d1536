// The registry's exchanges with a paired computer through the relay (a test ping, a signed
// offer), with the computer played by the test, the relay reached in process and every
// poll on virtual time.
#include <gtest/gtest.h>

#include <memory>

#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "app/computer/music_servers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/computer/protocol/signed_payload.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "tests/computer/in_process_relay.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Runs the app's registry against two played computers, each with its own relay client and keys,
// over one relay in the same process. A test pairs first, then spawns a computer's answering task,
// then runs the registry's call; the shared virtual clock moves both sides forward. Replies differ
// in who sends them, who signs them and which session they name, and the tests check which the
// registry accepts and the exact text of each refusal.
const platform::SodiumCrypto crypto;

// A computer as far as these exchanges go: it opens codes and answers what its mailbox
// brings, as the companion does.
struct Computer {
  Computer(VirtualScheduler& scheduler, test::InProcessRelay& relay, const std::int64_t& now,
           std::string computerName)
      : clock(scheduler), name(std::move(computerName)) {
    // Each computer has its own preferences and secrets, hence its own identity at the relay. The
    // time is read through a reference, so the computers, the relay and the app agree on it.
    client = std::make_unique<RelayClient>(preferences, secrets, relay, crypto,
                                           test::InProcessRelay::url(), [&now] { return now; });
  }
  // Drives the clock until the relay has answered, for use from plain test code. answerFirst is
  // itself a task on that clock and awaits the client instead.
  json call(const char* path, ordered_json body) {
    return test::runVirtual(clock, client->call(path, std::move(body)));
  }
  std::string key() { return test::runVirtual(clock, client->publicKey()); }
  platform::Ed25519KeyPair keys() {
    // Rebuilds the signing pair from the seed the client keeps in its secrets. The at() throws if
    // no seed is stored yet, so the tests pair a computer before they ask for its keys.
    return crypto.keyPairFromSeed(
        *link::fixedFromBase64<32>(secrets.values.at(RelayClient::kSeedName)));
  }
  void open(const std::string& code) {
    // Both the lookup and the MAC key come from the code. The MAC covers the computer's public key
    // and name, so someone who knows the code can check that neither was changed on the way.
    const auto macKey = link::pairMacKey(crypto, code);
    call("pair/open", {{"lookup", link::pairLookup(crypto, code)},
                       {"server_name", name},
                       {"server_mac", link::serverMac(crypto, macKey, key(), name)}});
  }
  // Answers the first message of `type` its mailbox brings: `answerer` sends `answer(message)`.
  Task<void> answerFirst(std::string type, Computer& answerer,
                         std::function<std::string(const json& message)> answer) {
    // Up to 100 polls 100 ms apart, about ten seconds of virtual time. After that the task ends
    // quietly, and the missing answer shows up as a failure on the app's side.
    for (int poll = 0; poll < 100; ++poll) {
      auto polling = client->call("signal/poll", ordered_json::object());
      const json messages = (co_await std::move(polling))["messages"];
      for (const auto& message : messages) {
        // The payload is JSON held as text, so it is parsed a second time. Messages of another
        // type, or with none, are passed over without a reply.
        if (json::parse(message["payload"].get<std::string>()).value("type", "") != type) continue;
        // The mailbox read is this computer's, but the reply leaves through the answerer's client
        // and so carries that one's identity. The session is copied from the message, which keeps
        // the relay's outer session right even when the signed content names another.
        auto reply = answerer.client->call("signal/send", {{"to_app", message["from"]},
                                                           {"session", message["session"]},
                                                           {"payload", answer(message)}});
        co_await std::move(reply);
        co_return;
      }
      co_await sleep(100ms);
    }
  }

  VirtualScheduler& clock;
  std::string name;
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  std::unique_ptr<RelayClient> client;
};

class SignedExchangeTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    return test::runVirtual(clock, std::move(task), 1min);
  }
  std::string failureOf(Task<void> task) {
    // Only a RelayException is turned into text; another exception escapes and fails the test. An
    // empty result means the task succeeded.
    try {
      run(std::move(task));
    } catch (const RelayException& error) {
      return error.what();
    }
    return "";
  }
  PairedServer pairWith(Computer& computer) {
    const std::string code = link::newPairCode(crypto);
    // The code must be open at the relay before the app tries to pair with it.
    computer.open(code);
    PairedServer paired = run(servers.pairWithCode(code, "Car"));
    computer.call("signal/poll", ordered_json::object());  // the pairing notice
    return paired;
  }

  VirtualScheduler clock;
  // Members are destroyed in reverse order, so the computers, the registry and the relay go before
  // this scope and the clock they run on.
  SchedulerScope scope{clock};
  test::TempFolder folder;
  std::int64_t now = 1'800'000'000;
  test::InProcessRelay relay{(folder.path() / "relay.db").string(), crypto, now};
  test::MemoryStore preferences;
  test::MemorySecrets secrets;
  MusicServers servers{MusicServers::Collaborators{.preferences = preferences,
                                                   .secrets = secrets,
                                                   .http = relay,
                                                   .crypto = crypto,
                                                   .relayUrl = test::InProcessRelay::url(),
                                                   .unixSeconds = [this] { return now; }}};
  Computer study{clock, relay, now, "Study"};
  Computer lounge{clock, relay, now, "Lounge"};
};

TEST_F(SignedExchangeTest, ATestPingsTheComputerAndTrustsOnlyItsKey) {
  const PairedServer paired = pairWith(study);
  const auto songs = [](std::int64_t count) {
    return [count](const json&) { return json{{"songs", count}}.dump(); };
  };
  // Spawned before the registry's call, because that call is what drives the clock and it needs
  // someone to answer while it waits.
  SpawnHandle answering = spawn(study.answerFirst("ping", study, songs(12'345)));
  EXPECT_EQ(run(servers.testConnection(paired)), 12'345);
  EXPECT_TRUE(servers.statuses().at(paired.id).online);
  EXPECT_EQ(servers.statuses().at(paired.id).songs, 12'345);

  // Another computer this device is paired with takes the study's ping and answers for it.
  pairWith(lounge);
  // The study's mailbox is read, but the lounge's client sends the reply. Being paired with this
  // device too does not let the lounge speak for the study.
  SpawnHandle intercepting = spawn(study.answerFirst("ping", lounge, songs(1)));
  // The registry and server are passed as parameters, which the coroutine's frame keeps; captures
  // would live only as long as the lambda object. The wrapper also drops the song count, since
  // failureOf takes a task without a result.
  EXPECT_EQ(failureOf([](MusicServers& registry, PairedServer server) -> Task<void> {
              co_await registry.testConnection(std::move(server));
            }(servers, paired)),
            "Unexpected answer; ignored.");
}

TEST_F(SignedExchangeTest, ASignedExchangeTrustsOnlyTheComputersSignatureAndSession) {
  const PairedServer paired = pairWith(study);
  pairWith(lounge);
  using Reply = std::pair<std::string, json>;
  // The sender decides whose identity the relay reports, the signer whose key signs the content.
  // Rows five and six split the two: the study sending what the lounge signed, then the lounge
  // sending and signing alone.
  const struct {
    const char* what;
    Computer* sender;
    platform::Ed25519KeyPair signer;
    std::function<Reply(const json&)> reply;
    std::string failure;
  } cases[] = {
      {"an answer", &study, study.keys(),
       [](const json& offer) {
         return Reply{"answer", {{"session", offer["session"]}, {"sdp", "a"}}};
       },
       ""},
      {"a refusal", &study, study.keys(),
       [](const json& offer) {
         return Reply{"error",
                      {{"session", offer["session"]}, {"message", "Too many connections."}}};
       },
       "Too many connections."},
      {"a bare refusal", &study, study.keys(),
       [](const json& offer) {
         return Reply{"error", {{"session", offer["session"]}}};
       },
       "Connection refused."},
      {"another session", &study, study.keys(),
       [](const json&) {
         // Only the signed content names the wrong session; the relay's outer one is still copied
         // from the offer. The refusal therefore has to come from reading the signed part.
         return Reply{"answer", {{"session", "other"}, {"sdp", "a"}}};
       },
       "Mismatched answer; ignored."},
      {"another signature", &study, lounge.keys(),
       [](const json& offer) {
         return Reply{"answer", {{"session", offer["session"]}, {"sdp", "a"}}};
       },
       "The answer wasn’t signed by Study; ignored for safety."},
      {"another computer", &lounge, lounge.keys(),
       [](const json& offer) {
         return Reply{"answer", {{"session", offer["session"]}, {"sdp", "a"}}};
       },
       "An answer came from an unexpected device; ignored."},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string session = "session-" + std::to_string(++number);
    SpawnHandle computer = spawn(study.answerFirst("offer", *c.sender, [&c](const json& message) {
      const json outer = json::parse(message["payload"].get<std::string>());
      // The signature is checked over the exact text of "p" before it is parsed, since parsing and
      // writing it again could change the bytes.
      EXPECT_TRUE(link::verifyPayload(crypto, message["from"].get<std::string>(),
                                      outer["p"].get<std::string>(),
                                      outer["sig"].get<std::string>()))
          << "the offer is signed by this device";
      const auto [type, p] = c.reply(json::parse(outer["p"].get<std::string>()));
      return link::signPayload(crypto, c.signer, type, p.dump());
    }));
    std::string failure;
    try {
      const json answer = run(servers.exchangeSigned(
          paired, session, {{"session", session}, {"sdp", "offer"}, {"ts", 1}}));
      // Reached only when the exchange returns, and then the result is the signed content itself.
      // A refused row jumps to the catch, and the comparison below also fails a row that should
      // have been refused but was not.
      EXPECT_EQ(answer, (json{{"session", session}, {"sdp", "a"}})) << c.what;
    } catch (const RelayException& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, c.failure) << c.what;
  }
}

}  // namespace
}  // namespace hv

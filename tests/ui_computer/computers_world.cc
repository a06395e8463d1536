/*
 * Plays the computer's side of pairing, testing and syncing at a relay in this process, and builds
 * the registry that the screens use. A played computer talks through a relay client with stores of
 * its own. What the relay holds for it is polled into an inbox, from which the answering
 * coroutines take one message by type and reply to its sender and session. The world makes these
 * computers, pairs them by code and ends the sync that follows. Opening a code, reading mail and
 * pairing run the event loop until they are done; the answering coroutines need a caller to run
 * them on it.
 */
#include "tests/ui_computer/computers_world.h"

#include <stdexcept>

#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/computer/protocol/signed_payload.h"
#include "tests/support/loop.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kRelayUrlKey = "relayUrl";
// Nothing listens on port 1 of loopback: every connection is refused at once.
constexpr const char* kRefusingRelay = "http://127.0.0.1:1/harmovia/api";

}  // namespace

PlayedComputer::PlayedComputer(platform::HttpClient& http, const platform::Crypto& crypto,
                               const std::string& relayUrl, std::string computerName)
    : name(std::move(computerName)),
      _crypto(crypto),
      _client(_preferences, _secrets, http, crypto, "") {
  // The client reads the relay's address at every call.
  _preferences.values[kRelayUrlKey] = relayUrl;
}

// Blocks by running the loop, which suits calls from plain test code. The coroutines below await
// the client directly instead.
json PlayedComputer::_call(const char* path, nlohmann::ordered_json body) {
  return runOnLoop(_client.call(path, std::move(body)));
}

// The relay is sent a lookup value and a MAC that are both derived from the code, not the code
// itself. The MAC covers the computer's key and name. `id` stays empty until the relay has
// answered.
void PlayedComputer::open(const std::string& code) {
  const std::string key = runOnLoop(_client.publicKey());
  const auto macKey = link::pairMacKey(_crypto, code);
  id = _call("pair/open", {{"lookup", link::pairLookup(_crypto, code)},
                           {"server_name", name},
                           {"server_mac", link::serverMac(_crypto, macKey, key, name)}})
           .at("server_id");
}

// Polls once and returns a copy of the whole inbox. Messages stay there until `_next` takes them,
// so looking at the mail does not use up an offer or a ping that is answered later.
std::vector<json> PlayedComputer::mail() {
  runOnLoop(_poll());
  return _inbox;
}

void PlayedComputer::unpair(const std::string& appKey) {
  _call("unpair", {{"app_key", appKey}});
}

Task<void> PlayedComputer::_poll() {
  auto polling = _client.call("signal/poll", nlohmann::ordered_json::object());
  const json answer = co_await std::move(polling);
  for (const auto& message : answer.value("messages", json::array())) _inbox.push_back(message);
}

// Polls up to 100 times with 100 ms between, then throws. Messages of another type stay in the
// inbox for a later call.
Task<json> PlayedComputer::_next(std::string type) {
  for (int poll = 0; poll < 100; ++poll) {
    co_await _poll();
    for (auto message = _inbox.begin(); message != _inbox.end(); ++message) {
      // Parsing without exceptions turns a malformed payload into a value that is not an object,
      // which the next line skips.
      const json payload = json::parse(message->value("payload", "{}"), nullptr, false);
      if (!payload.is_object() || payload.value("type", "") != type) continue;
      // Moved out before the erase, which invalidates the iterator; returning at once keeps the
      // loop from using it again.
      json taken = std::move(*message);
      _inbox.erase(message);
      co_return taken;
    }
    co_await sleep(100ms);
  }
  throw std::runtime_error("no " + type + " came");
}

// `message` is a reference, so the caller has to keep it alive until the reply is sent. Both
// callers hold it in their own coroutine frame while they await this.
Task<void> PlayedComputer::_reply(const json& message, std::string payload) {
  auto sending = _client.call("signal/send", {{"to_app", message.at("from")},
                                              {"session", message.at("session")},
                                              {"payload", std::move(payload)}});
  co_await std::move(sending);
}

Task<void> PlayedComputer::answerPing(std::int64_t songs) {
  auto waiting = _next("ping");
  const json ping = co_await std::move(waiting);
  auto replying = _reply(ping, json{{"songs", songs}}.dump());
  co_await std::move(replying);
}

Task<void> PlayedComputer::refuseOffer(std::string message) {
  auto waiting = _next("offer");
  const json offer = co_await std::move(waiting);
  // The offer is wrapped twice: the payload is a string of JSON, and its `p` is again a string of
  // JSON, which carries the session that the refusal must name.
  const json inner =
      json::parse(json::parse(offer.at("payload").get<std::string>()).at("p").get<std::string>());
  // The seed that the computer's own client stored, so the refusal is signed with the same key the
  // computer uses at the relay.
  const auto seed = link::fixedFromBase64<32>(_secrets.values.at(RelayClient::kSeedName));
  const json refusal = {{"session", inner.at("session")}, {"message", std::move(message)}};
  auto replying = _reply(
      offer, link::signPayload(_crypto, _crypto.keyPairFromSeed(*seed), "error", refusal.dump()));
  co_await std::move(replying);
}

ComputersWorld::ComputersWorld(Library& library) : _library(library) {
  _preferences.values[kRelayUrlKey] = _relay.url();
  _servers = _make();
}

ComputersWorld::~ComputersWorld() {
  // The registry goes first so that it lets go of its connections. The loop then has to turn until
  // they are gone, for five seconds at most, while the factory still exists.
  _servers.reset();
  iterateUntil([this] { return _peers.running() == 0; }, 5s);
}

std::unique_ptr<MusicServers> ComputersWorld::_make() {
  auto made = std::make_unique<MusicServers>(MusicServers::Collaborators{
      .preferences = _preferences,
      .secrets = _secrets,
      .http = _http,
      .crypto = crypto,
      .peers = &_peers,
      .stunServers = {},
  });
  made->attachLibrary(_library);
  return made;
}

std::unique_ptr<PlayedComputer> ComputersWorld::computer(std::string name) {
  return std::make_unique<PlayedComputer>(_http, crypto, _relay.url(), std::move(name));
}

// The order matters: the code is opened before the registry claims it, and the sync that pairing
// starts is refused before this returns. The paired computer is therefore left with a finished
// sync whose text is `kBusy`.
PairedServer ComputersWorld::pair(PlayedComputer& computer, const std::string& deviceName) {
  const std::string code = link::newPairCode(crypto);
  computer.open(code);
  PairedServer paired = runOnLoop(_servers->pairWithCode(code, deviceName));
  endFirstSync(computer);
  return paired;
}

void ComputersWorld::endFirstSync(PlayedComputer& computer) {
  runOnLoop(computer.refuseOffer(kBusy));
  // A computer without a status does not count as ended. The lookup uses `computer.id`, so `open`
  // must have run before.
  const bool ended = iterateUntil([&] {
    const auto& statuses = _servers->statuses();
    const auto status = statuses.find(computer.id);
    return status != statuses.end() && !status->second.syncing;
  });
  if (!ended) throw std::runtime_error("the first sync did not end");
}

void ComputersWorld::restart() {
  // The old registry is destroyed before the new one is made, so two never work on the same stores
  // at once.
  _servers.reset();
  _servers = _make();
}

void ComputersWorld::relayReachable(bool reachable) {
  // Only the registry's own preferences change. Played computers keep their address and still
  // reach the relay.
  _preferences.values[kRelayUrlKey] = reachable ? _relay.url() : std::string(kRefusingRelay);
}

std::string ComputersWorld::appKey() {
  return runOnLoop(_servers->relay().publicKey());
}

}  // namespace hv::test

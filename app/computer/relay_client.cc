/*
 * Gives the app its signing identity and sends requests under it. publicKey, call and signPayload
 * first wait for _ensureKey, which gets the seed and derives the key pair from it; baseUrl and
 * verifyPayload work without a key. Waiting callers and the running attempt meet through
 * _makingKey, _keyFailure and _keyAttemptEnded.
 */
#include "app/computer/relay_client.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/signed_payload.h"

namespace hv {
namespace {

constexpr const char* kNoSeed = "The device key kept in the secret store is damaged.";

}  // namespace

std::string RelayClient::builtInUrl() {
  const char* fromEnvironment = std::getenv(kRelayUrlVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return std::string(kDefaultRelayUrl);
}

std::int64_t RelayClient::systemUnixSeconds() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
}

RelayClient::RelayClient(platform::PreferencesStore& preferences, platform::SecretStore& secrets,
                         platform::HttpClient& http, const platform::Crypto& crypto,
                         std::string builtIn, std::function<std::int64_t()> unixSeconds)
    : _preferences(preferences),
      _secrets(secrets),
      _crypto(crypto),
      _poster(http, crypto, std::move(unixSeconds)),
      _builtInUrl(std::move(builtIn)) {}

std::string RelayClient::baseUrl() const {
  auto setting = _preferences.getString("relayUrl");
  return relayBaseUrl(setting && !setting->empty() ? *setting : _builtInUrl);
}

Task<std::string> RelayClient::publicKey() {
  co_await _ensureKey();
  co_return _publicKey;
}

Task<nlohmann::json> RelayClient::call(std::string path, nlohmann::ordered_json body) {
  co_await _ensureKey();
  // The address is worked out anew for each call, so a changed setting applies to the next one.
  // The key pair is a member, which keeps it alive during the post.
  co_return co_await _poster.post(*_keys, baseUrl(), std::move(path), std::move(body));
}

Task<std::string> RelayClient::signPayload(nlohmann::ordered_json payload) {
  co_await _ensureKey();
  co_return link::signPayload(_crypto, *_keys, "offer", payload.dump());
}

bool RelayClient::verifyPayload(std::string_view publicKey, std::string_view p,
                                std::string_view sig) const {
  return link::verifyPayload(_crypto, publicKey, p, sig);
}

Task<void> RelayClient::_ensureKey() {
  if (_keys) co_return;
  // The key is made by a task of this client's own, not of the first caller: a caller that
  // gives up must not leave the others waiting on work nobody finishes. Overlapping first
  // uses share that one attempt, so one seed is ever made.
  if (!_makingKey) {
    _makingKey = true;
    _keyWork.spawn(_attemptKey(), "device key");
  }
  while (_makingKey) co_await _keyAttemptEnded.wait();
  // A failure isn't final: a later call finds no key and no attempt running, and starts a new one.
  if (!_keys) std::rethrow_exception(_keyFailure);
}

Task<void> RelayClient::_attemptKey() {
  try {
    co_await _makeKey();
    _keyFailure = nullptr;
  } catch (...) {
    // Kept instead of thrown, as this task runs apart from the callers; _ensureKey raises it to
    // them.
    _keyFailure = std::current_exception();
  }
  // Cleared before the notification, since the waiters loop on this flag.
  _makingKey = false;
  _keyAttemptEnded.notifyAll();
}

Task<void> RelayClient::_makeKey() {
  const std::string seedText = co_await _readOrMakeSeed();
  const auto seed = link::fixedFromBase64<32>(seedText);
  // A damaged seed is an error and isn't replaced, because a new seed would give the device
  // another public key.
  if (!seed) throw std::runtime_error(kNoSeed);
  _keys = _crypto.keyPairFromSeed(*seed);
  _publicKey = link::toBase64(_keys->publicKey);
}

Task<std::string> RelayClient::_readOrMakeSeed() {
  // An exception from the read leaves this method, so only an empty result can lead on to making a
  // new seed.
  if (auto stored = co_await _secrets.read(kSeedName)) co_return *stored;
  if (auto kept = _preferences.getString(kSeedName); kept && !kept->empty()) {
    // An older build kept the seed with the settings: move it where secrets belong.
    co_await _secrets.write(kSeedName, *kept);
    // Removed only after the write has finished: if that raises, the settings still hold the seed
    // for the next attempt.
    co_await _preferences.remove(kSeedName);
    co_return *kept;
  }
  std::string made = link::toBase64(_crypto.randomBytes(32));
  // Stored before it is returned, so no key is put to use whose seed failed to be saved.
  co_await _secrets.write(kSeedName, made);
  co_return made;
}

}  // namespace hv

#include "app/computer/relay_client.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "app/async/background.h"
#include "app/async/diagnostic.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/signed_payload.h"
#include "app/platform/files/atomic_file.h"

namespace hv {
namespace {

constexpr const char* kNoSeed = "The device key kept in the secret store is damaged.";

// The seed as the key file holds it, or none when there is no such file (or no seed in it).
std::optional<std::string> seedInFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!link::fixedFromBase64<32>(text)) {
    printDiagnostic("Skipped the device key file " + file.string() + ": it holds no key");
    return std::nullopt;
  }
  return text;
}

}  // namespace

RelayClient::RelayClient(platform::PreferencesStore& preferences, platform::SecretStore& secrets,
                         platform::HttpClient& http, const platform::Crypto& crypto,
                         std::string builtIn, WallClock unixSeconds, std::filesystem::path keyFile)
    : _preferences(preferences),
      _secrets(secrets),
      _crypto(crypto),
      _poster(http, crypto, std::move(unixSeconds)),
      _builtInUrl(std::move(builtIn)),
      _keyFile(std::move(keyFile)) {}

std::string RelayClient::baseUrl() const {
  auto setting = _preferences.getString(kRelayUrlKey);
  return relayBaseUrl(setting && !setting->empty() ? *setting : _builtInUrl);
}

std::string RelayClient::customRelayName() const {
  const std::string base = baseUrl();
  if (base == relayBaseUrl(_builtInUrl)) return {};
  GUri* uri = g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return base;
  std::string name = g_uri_get_host(uri) ? g_uri_get_host(uri) : base;
  if (g_uri_get_port(uri) > 0) name += ":" + std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return name;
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
  auto reading = _secrets.read(kSeedName);
  if (auto stored = co_await std::move(reading)) {
    co_await _retireKeyFile(*stored);
    co_return *stored;
  }
  auto readingFile = _readKeyFile();
  if (auto kept = co_await std::move(readingFile)) {
    co_await _keep(*kept);
    co_return *kept;
  }
  if (auto kept = _preferences.getString(kSeedName); kept && !kept->empty()) {
    // An older build kept the seed with the settings: move it where secrets belong.
    co_await _keep(*kept);
    co_await _preferences.remove(kSeedName);
    co_return *kept;
  }
  std::string made = link::toBase64(_crypto.randomBytes(32));
  _madeNewKey = true;
  co_await _keep(made);
  co_return made;
}

// Where the seed outlives the run: the secret store when a secret service answers, else
// the key file. A car's head unit often has no secret service, and a seed kept in memory
// would give the device a new identity at every start, unknown to the relay.
Task<void> RelayClient::_keep(std::string seed) {
  if (!_secrets.keepsSecretsInMemory()) {
    auto writing = _secrets.write(kSeedName, seed);
    co_await std::move(writing);
  }
  if (_keyFile.empty()) co_return;
  if (!_secrets.keepsSecretsInMemory()) {
    co_await _retireKeyFile(std::move(seed));
    co_return;
  }
  auto writing = runInBackground([file = _keyFile, seed] {
    if (seedInFile(file) != seed) platform::writeFileAtomically(file, seed + "\n");
  });
  co_await std::move(writing);
  printDiagnostic("No Secret Service answers: this device’s key is kept in " + _keyFile.string() +
                  ", readable only by this user, until one does");
}

Task<std::optional<std::string>> RelayClient::_readKeyFile() {
  if (_keyFile.empty()) co_return std::nullopt;
  auto reading = runInBackground([file = _keyFile] { return seedInFile(file); });
  co_return co_await std::move(reading);
}

// Once the secret store holds the seed, the key file has served its time. A file holding
// another seed is another identity the relay may know: it stays, and the log says so.
Task<void> RelayClient::_retireKeyFile(std::string seed) {
  if (_keyFile.empty() || _secrets.keepsSecretsInMemory()) co_return;
  enum class Found { none, removed, other };
  auto retiring = runInBackground([file = _keyFile, seed] {
    const auto kept = seedInFile(file);
    if (!kept) return Found::none;
    if (*kept != seed) return Found::other;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return Found::removed;
  });
  const Found found = co_await std::move(retiring);
  if (found == Found::removed)
    printDiagnostic("This device’s key moved from " + _keyFile.string() +
                    " into the Secret Service");
  else if (found == Found::other)
    printDiagnostic("Left " + _keyFile.string() +
                    " alone: it holds another device key than the Secret Service");
}

}  // namespace hv

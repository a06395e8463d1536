// RelayClient: the app's only way to reach the relay, and this device's identity.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/async_event.h"
#include "app/async/task.h"
#include "app/computer/poster/relay_exception.h"
#include "app/computer/poster/relay_poster.h"
#include "app/computer/poster/relay_url.h"
#include "app/computer/poster/wall_clock.h"
#include "app/platform/crypto.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store.h"
#include "app/platform/secret_store.h"

namespace hv {

/// Sends signed requests to the relay and signs and checks signalling payloads. Owns the
/// device key pair, made at first use from the seed in the secret store (one seed ever:
/// overlapping first uses share one creation). While the secret store keeps secrets for the
/// run only (no secret service answers), the seed is kept in the key file instead, which
/// only this user may read, and it moves into the secret store at the first run that finds
/// one. Every failure of `call` is a `RelayException`; several calls may be in flight at
/// once. Loop thread only.
class RelayClient {
 public:
  /// The setting that names another relay than the built-in one.
  static constexpr const char* kRelayUrlKey = "relayUrl";
  static constexpr const char* kSeedName = "deviceKeySeed";
  /// The key file's name in the application's data folder.
  static constexpr const char* kKeyFileName = "device-key";

  /// No work until the first use. `unixSeconds` tells the wall-clock time for envelopes.
  /// Without a `keyFile`, a seed made while the secret store keeps secrets for the run only
  /// lasts for the run.
  RelayClient(platform::PreferencesStore& preferences, platform::SecretStore& secrets,
              platform::HttpClient& http, const platform::Crypto& crypto,
              std::string builtIn = builtInRelayUrl(), WallClock unixSeconds = systemUnixSeconds,
              std::filesystem::path keyFile = {});

  /// The "relayUrl" setting when set and not empty, else the built-in URL; without any
  /// "/" at its end.
  std::string baseUrl() const;
  /// The host (and port) of the relay in use when it is not the built-in one, else empty.
  std::string customRelayName() const;
  /// The device public key, standard base64 of its 32 bytes.
  Task<std::string> publicKey();
  /// Sends one signed request for `path` (such as "signal/send") and gives the relay's
  /// answer object, whose "ok" is true.
  Task<nlohmann::json> call(std::string path, nlohmann::ordered_json body);
  /// The JSON text of {"type": "offer", "p": payload's JSON text, "sig": …}.
  Task<std::string> signPayload(nlohmann::ordered_json payload);
  /// Whether `sig` is `publicKey`'s signature over the signalling text of `p`; never raises.
  bool verifyPayload(std::string_view publicKey, std::string_view p, std::string_view sig) const;

  /// Whether this run found no seed anywhere and made a new identity: the relay then knows
  /// none of the computers paired before.
  bool madeNewKey() const { return _madeNewKey; }

 private:
  Task<void> _ensureKey();
  Task<void> _attemptKey();
  Task<void> _makeKey();
  Task<std::string> _readOrMakeSeed();
  Task<void> _keep(std::string seed);
  Task<std::optional<std::string>> _readKeyFile();
  Task<void> _retireKeyFile(std::string seed);

  platform::PreferencesStore& _preferences;
  platform::SecretStore& _secrets;
  const platform::Crypto& _crypto;
  RelayPoster _poster;
  std::string _builtInUrl;
  std::filesystem::path _keyFile;
  bool _madeNewKey = false;

  std::optional<platform::Ed25519KeyPair> _keys;
  std::string _publicKey;
  bool _makingKey = false;
  std::exception_ptr _keyFailure;
  AsyncEvent _keyAttemptEnded;
  // Last, so the key's making ends before the members it uses go.
  TaskScope _keyWork;
};

}  // namespace hv

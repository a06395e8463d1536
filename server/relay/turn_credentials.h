// Short-lived TURN credentials in the time-limited scheme a TURN server checks with a
// shared secret (coturn's use-auth-secret): the user name carries its own expiry, and the
// password is the server's HMAC of that name, so the two never need to talk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hv::relay {

/// The TURN servers the relay offers and the secret it shares with them. Immutable once
/// made; any thread.
class TurnCredentials {
 public:
  static constexpr std::int64_t kDefaultLifetime = 12 * 3600;

  /// `uris` are "turn:host[:port][?transport=udp|tcp]" or "turns:host[:port][?transport=tcp]";
  /// throws `std::invalid_argument` for another form, an empty secret or a lifetime below
  /// one second, and when `uris` is empty.
  TurnCredentials(std::vector<std::string> uris, std::string secret,
                  std::int64_t lifetime = kDefaultLifetime);
  /// The same with the secret read from `secretFile` (its trailing white space dropped);
  /// throws `std::runtime_error` when the file cannot be read.
  static TurnCredentials fromSecretFile(std::vector<std::string> uris,
                                        const std::filesystem::path& secretFile,
                                        std::int64_t lifetime = kDefaultLifetime);

  /// Credentials for the caller `name`, valid until `now` + the lifetime: the members
  /// "urls", "username" ("<expiry>:<name>"), "credential", "expires" and "ttl".
  nlohmann::ordered_json issue(const std::string& name, std::int64_t now) const;

  /// base64(HMAC-SHA1(secret, username)), the password a TURN server expects.
  static std::string passwordFor(const std::string& secret, const std::string& username);

  const std::vector<std::string>& uris() const { return _uris; }
  std::int64_t lifetime() const { return _lifetime; }

 private:
  std::vector<std::string> _uris;
  std::string _secret;
  std::int64_t _lifetime;
};

}  // namespace hv::relay

/*
 * Checks the TURN addresses, secret and lifetime once, then derives credentials from them on
 * request without recording anything per caller. `fromSecretFile` ends in the same constructor, so
 * a secret from a file passes the same checks. `issue` builds the user name and has `passwordFor`
 * sign it.
 */
#include "server/relay/turn_credentials.h"

#include <glib.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/turn_uri.h"

namespace hv::relay {

TurnCredentials::TurnCredentials(std::vector<std::string> uris, std::string secret,
                                 std::int64_t lifetime)
    : _uris(std::move(uris)), _secret(std::move(secret)), _lifetime(lifetime) {
  if (_uris.empty()) throw std::invalid_argument("no TURN server given");
  // Called only for its exception; the addresses are kept and handed out as given.
  for (const auto& uri : _uris) platform::TurnUri::parse(uri);
  if (_secret.empty()) throw std::invalid_argument("the TURN secret is empty");
  if (_lifetime < 1) throw std::invalid_argument("the TURN credential lifetime is below 1 s");
}

TurnCredentials TurnCredentials::fromSecretFile(std::vector<std::string> uris,
                                                const std::filesystem::path& secretFile,
                                                std::int64_t lifetime) {
  gchar* contents = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(secretFile.c_str(), &contents, &size, &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("can’t read the TURN secret file: " + message);
  }
  std::string secret(contents, size);
  g_free(contents);
  // For "abc\n" the last kept index is 2, so erasing starts at 3. With only white space, `npos +
  // 1` wraps to 0, everything goes, and the constructor refuses the empty secret.
  secret.erase(secret.find_last_not_of(" \t\r\n") + 1);
  return TurnCredentials(std::move(uris), std::move(secret), lifetime);
}

// At `now` 1000 with a lifetime of 43200, the user name is "44200:" plus `name`. The password
// covers that whole text, so changing the expiry or the name makes it invalid.
nlohmann::ordered_json TurnCredentials::issue(const std::string& name, std::int64_t now) const {
  const std::int64_t expires = now + _lifetime;
  const std::string username = std::to_string(expires) + ":" + name;
  nlohmann::ordered_json answer;
  answer["urls"] = _uris;
  answer["username"] = username;
  answer["credential"] = passwordFor(_secret, username);
  answer["expires"] = expires;
  answer["ttl"] = _lifetime;
  return answer;
}

std::string TurnCredentials::passwordFor(const std::string& secret, const std::string& username) {
  const platform::GHmacPtr hmac(
      g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()), secret.size()));
  g_hmac_update(hmac.get(), reinterpret_cast<const guchar*>(username.data()),
                static_cast<gssize>(username.size()));
  std::array<guint8, 20> digest{};
  // Passed in as the room in the buffer, it comes back as the bytes written: 20 for SHA-1, which
  // encode to 28 characters.
  gsize length = digest.size();
  g_hmac_get_digest(hmac.get(), digest.data(), &length);
  const platform::GCharPtr encoded(g_base64_encode(digest.data(), length));
  return encoded.get();
}

}  // namespace hv::relay

#include "server/relay/turn_credentials.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace hv::relay {
namespace {

bool validPort(std::string_view port) {
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  return error == std::errc{} && end == port.data() + port.size() && number > 0 && number < 65536;
}

// A URI as the WebRTC ICE server list writes it, without user information.
void checkUri(std::string_view uri) {
  const auto refuse = [uri] {
    return std::invalid_argument(
        "not a TURN server of the form turn:host[:port][?transport=udp|tcp]"
        " or turns:host[:port]: " +
        std::string(uri));
  };
  std::string_view rest;
  bool secure = false;
  if (uri.starts_with("turn:")) {
    rest = uri.substr(5);
  } else if (uri.starts_with("turns:")) {
    rest = uri.substr(6);
    secure = true;
  } else {
    throw refuse();
  }
  if (const auto query = rest.find('?'); query != std::string_view::npos) {
    const std::string_view transport = rest.substr(query + 1);
    if (transport != "transport=tcp" && (secure || transport != "transport=udp")) throw refuse();
    rest = rest.substr(0, query);
  }
  std::string_view host = rest;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close == 1) throw refuse();
    host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1)))) throw refuse();
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    if (!validPort(rest.substr(colon + 1))) throw refuse();
  }
  if (host.empty() || host.find_first_of("@/ ") != std::string_view::npos) throw refuse();
}

}  // namespace

TurnCredentials::TurnCredentials(std::vector<std::string> uris, std::string secret,
                                 std::int64_t lifetime)
    : _uris(std::move(uris)), _secret(std::move(secret)), _lifetime(lifetime) {
  if (_uris.empty()) throw std::invalid_argument("no TURN server given");
  for (const auto& uri : _uris) checkUri(uri);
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
  secret.erase(secret.find_last_not_of(" \t\r\n") + 1);
  return TurnCredentials(std::move(uris), std::move(secret), lifetime);
}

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
  const std::unique_ptr<GHmac, void (*)(GHmac*)> hmac(
      g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(secret.data()), secret.size()),
      g_hmac_unref);
  g_hmac_update(hmac.get(), reinterpret_cast<const guchar*>(username.data()),
                static_cast<gssize>(username.size()));
  std::array<guint8, 20> digest{};
  gsize length = digest.size();
  g_hmac_get_digest(hmac.get(), digest.data(), &length);
  const std::unique_ptr<gchar, void (*)(gpointer)> encoded(g_base64_encode(digest.data(), length),
                                                           g_free);
  return encoded.get();
}

}  // namespace hv::relay

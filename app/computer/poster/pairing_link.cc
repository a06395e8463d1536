/*
 * Builds the pairing link, reads the relay back out of one, and decides whether a relay address
 * may be used. Both values are escaped on the way in and decoded on the way out, so a relay URL
 * with its own query survives the trip. Reading a link doesn't judge the relay in it; that takes a
 * separate call to `acceptableRelay`.
 */
#include "app/computer/poster/pairing_link.h"

#include <gio/gio.h>

#include "app/platform/gio/gobject_ptr.h"

namespace hv {

namespace {

// The value of `name` in the query of the URI `text`, decoded.
std::optional<std::string> parameter(std::string_view text, const char* name) {
  const std::string whole(text);
  // The query stays encoded here, so an escaped "&" inside a value can't split it;
  // `g_uri_parse_params` decodes after splitting.
  GUri* uri = g_uri_parse(whole.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> value;
  if (const char* query = g_uri_get_query(uri)) {
    if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
      const auto* found = static_cast<const char*>(g_hash_table_lookup(params, name));
      // An empty value counts as missing. The text is copied because `found` points into the table
      // released next.
      if (found && *found) value = found;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(uri);
  return value;
}

std::string encoded(std::string_view text) {
  const std::string whole(text);
  // No reserved character is exempt, so "&" becomes "%26" and "/" becomes "%2F".
  const platform::GCharPtr escaped(g_uri_escape_string(whole.c_str(), nullptr, FALSE));
  return escaped.get();
}

}  // namespace

std::string pairingLink(std::string_view code, std::string_view relayUrl) {
  return "harmovia://pair?code=" + encoded(code) + "&relay=" + encoded(relayUrl);
}

std::optional<std::string> relayOfPairingLink(std::string_view text) {
  return parameter(text, "relay");
}

bool acceptableRelay(std::string_view relayUrl) {
  const std::string whole(relayUrl);
  GUri* uri = g_uri_parse(whole.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // Copied, since the getters' strings belong to `uri`, which is released below.
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  if (host == "localhost" || host == "::1") return true;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

}  // namespace hv

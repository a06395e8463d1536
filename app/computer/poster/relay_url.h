// Where the relay is: the project's own relay unless something names another.
#pragma once

#include <string>
#include <string_view>

namespace hv {

/// The relay of the project's own host, used when nothing else is set.
inline constexpr std::string_view kDefaultRelayUrl = "https://relay.harmovia.app/harmovia/api";
/// The environment variable that names another built-in relay (for tests and own builds).
inline constexpr const char* kRelayUrlVariable = "HARMOVIA_RELAY_URL";

/// The built-in base URL: `HARMOVIA_RELAY_URL` from the environment when set and not
/// empty, else `kDefaultRelayUrl`.
std::string builtInRelayUrl();

/// `url` without any "/" at its end.
std::string relayBaseUrl(std::string url);

}  // namespace hv

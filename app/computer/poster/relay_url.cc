/*
 * Picks the relay's base URL and strips its trailing slashes, so a "/" and a path can follow
 * without doubling.
 */
#include "app/computer/poster/relay_url.h"

#include <cstdlib>

namespace hv {

std::string builtInRelayUrl() {
  const char* fromEnvironment = std::getenv(kRelayUrlVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return std::string(kDefaultRelayUrl);
}

std::string relayBaseUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace hv

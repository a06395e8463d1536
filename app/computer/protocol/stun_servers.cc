/*
 * Turns an environment variable into a list of STUN servers, using the defaults only when it is
 * unset.
 */
#include "app/computer/protocol/stun_servers.h"

#include <cstdlib>

namespace hv::link {

std::vector<std::string> stunServers() {
  return stunServersFrom(std::getenv(kStunServersVariable));
}

std::vector<std::string> stunServersFrom(const char* variable) {
  std::vector<std::string> servers;
  if (!variable) {
    for (auto server : kDefaultStunServers) servers.emplace_back(server);
    return servers;
  }
  std::string_view rest(variable);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    // Without a comma the entry is the whole rest, and emptying the rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    // Blank entries are dropped: "a, ,b," gives a and b.
    if (!entry.empty()) servers.emplace_back(entry);
  }
  return servers;
}

}  // namespace hv::link

// The STUN servers both ends of a direct connection ask for their public address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::link {

/// Two servers of one provider and one of another, so one provider being down is no matter.
inline constexpr std::string_view kDefaultStunServers[] = {
    "stun:stun.l.google.com:19302",
    "stun:stun1.l.google.com:19302",
    "stun:stun.cloudflare.com:3478",
};
inline constexpr const char* kStunServersVariable = "HARMOVIA_STUN_SERVERS";

/// `HARMOVIA_STUN_SERVERS` when set (comma-separated; set and empty means none), else the
/// defaults.
std::vector<std::string> stunServers();
/// The same rule for a given value of the variable (none when unset).
std::vector<std::string> stunServersFrom(const char* variable);

}  // namespace hv::link

// What this device is called on a paired computer, when the user has not named it.
#pragma once

#include <string>

namespace hv {

/// The name when the host has none.
inline constexpr const char* kNamelessDevice = "My computer";

/// This device's name: the host name, trimmed, and " (desktop)"; `kNamelessDevice` when the
/// host name is empty or unreadable. Any thread.
std::string defaultDeviceName();
/// The same rule for a given host name.
std::string deviceNameFromHostName(const std::string& hostName);

}  // namespace hv

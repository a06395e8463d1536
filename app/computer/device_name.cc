/*
 * Builds the device's default name from the system's host name.
 */
#include "app/computer/device_name.h"

#include <unistd.h>

#include <climits>

namespace hv {

std::string deviceNameFromHostName(const std::string& hostName) {
  constexpr const char* kSpace = " \t\r\n\f\v";
  const auto first = hostName.find_first_not_of(kSpace);
  if (first == std::string::npos) return kNamelessDevice;
  const auto last = hostName.find_last_not_of(kSpace);
  // For "  box\n", `first` is 2 and `last` is 4, so 3 characters are kept.
  return hostName.substr(first, last - first + 1) + " (desktop)";
}

std::string defaultDeviceName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so even a cut-off name is terminated.
  if (gethostname(name, sizeof name - 1) != 0) return deviceNameFromHostName("");
  return deviceNameFromHostName(name);
}

}  // namespace hv

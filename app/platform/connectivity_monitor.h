// The set of present network connection kinds and its changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/task.h"

namespace hv::platform {

/// Kinds by name: "wifi", "ethernet", "mobile", "vpn", "bluetooth", "satellite", "other",
/// "none".
using ConnectionKinds = std::vector<std::string>;

class ConnectivityMonitor {
 public:
  static constexpr const char* kFacility = "connectivity";
  virtual ~ConnectivityMonitor() = default;
  virtual Task<ConnectionKinds> current() = 0;
  virtual Subscription onChanged(std::function<void(const ConnectionKinds&)> listener) = 0;
  virtual Subscription onError(std::function<void(const std::string&)> listener) = 0;
};

}  // namespace hv::platform

// How the lab's helper programs print the path a connection took.
#pragma once

#include "app/platform/peer_connection.h"

namespace hv::test {

/// "direct", "relayed" or "unknown", as the lab tests read it from a helper's output.
inline const char* pathName(platform::ConnectedPath path) {
  switch (path) {
    case platform::ConnectedPath::direct:
      return "direct";
    case platform::ConnectedPath::relayed:
      return "relayed";
    default:
      return "unknown";
  }
}

}  // namespace hv::test

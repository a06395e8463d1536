// Checking that a host answers on a TCP port, with GIO.
#pragma once

#include <gio/gio.h>

#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/http_client.h"

namespace hv::platform {

/// Connects and closes the connection at once. Dropping a pending `connect` cancels it.
/// Loop thread only.
class GioTcpConnector final : public TcpConnector {
 public:
  GioTcpConnector();

  Task<void> connect(std::string host, int port, Duration limit) override;
};

}  // namespace hv::platform

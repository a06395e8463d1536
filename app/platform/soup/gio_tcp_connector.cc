#include "app/platform/soup/gio_tcp_connector.h"

#include <string>

#include "app/platform/gio/gio_connect.h"

namespace hv::platform {

GioTcpConnector::GioTcpConnector() = default;

Task<void> GioTcpConnector::connect(std::string host, int port, Duration limit) {
  auto connecting = connectTcp(std::move(host), port, limit, [](const std::string& message) {
    return std::make_exception_ptr(HttpError(message, HttpError::Kind::connection, message));
  });
  GObjectPtr<GSocketConnection> connection = co_await std::move(connecting);
  // Closing a connected TCP socket does not wait on the peer.
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
}

}  // namespace hv::platform

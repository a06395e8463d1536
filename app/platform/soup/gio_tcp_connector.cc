#include "app/platform/soup/gio_tcp_connector.h"

#include <string>

#include "app/platform/soup/gio_call.h"

namespace hv::platform {

namespace {

using ConnectCall = GioCall<GObjectPtr<GSocketConnection>>;

}  // namespace

GioTcpConnector::GioTcpConnector() : _client(g_socket_client_new()) {
  // Whether the host itself answers is the question, not whether a proxy does.
  g_socket_client_set_enable_proxy(_client.get(), FALSE);
}

Task<void> GioTcpConnector::connect(std::string host, int port, Duration limit) {
  if (port <= 0 || port > 65535) throw HttpError("Not a TCP port: " + std::to_string(port));
  GObjectPtr<GSocketConnectable> address(
      g_network_address_new(host.c_str(), static_cast<guint16>(port)));
  auto call = ConnectCall::make(GObjectPtr<GCancellable>(g_cancellable_new()));
  g_socket_client_connect_async(_client.get(), address.get(), call->cancellable.get(), onConnected,
                                call->userData());
  GObjectPtr<GSocketConnection> connection = co_await awaitGioCall(call, limit);
  // Closing a connected TCP socket does not wait on the peer.
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
}

void GioTcpConnector::onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = ConnectCall::fromUserData(data);
  GError* rawError = nullptr;
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &rawError));
  GErrorPtr error(rawError);
  if (error)
    call->result.fail(std::make_exception_ptr(HttpError(errorMessage(error.get()))));
  else
    call->result.complete(std::move(connection));
}

}  // namespace hv::platform

/*
 * Bridges GIO's callback-style connect to a coroutine. `connectTcp` shares one call object between
 * itself and a heap-allocated `Pending`, starts the connect and awaits the call; `onConnected`
 * later settles it with the connection or with the caller's own exception.
 */
#include "app/platform/gio/gio_connect.h"

#include "app/platform/gio/gio_call.h"

namespace hv::platform {
namespace {

using Call = GioCall<GObjectPtr<GSocketConnection>>;

// The callback always comes, also after a cancel; the call's state is its own.
struct Pending {
  std::shared_ptr<Call> call;
  ConnectFailure failure;
};

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the `Pending` that `connectTcp` allocated, so it is freed on both outcomes.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* rawError = nullptr;
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &rawError));
  GErrorPtr error(rawError);
  if (error)
    pending->call->result.fail(pending->failure(errorMessage(error.get())));
  else
    pending->call->result.complete(std::move(connection));
}

}  // namespace

Task<GObjectPtr<GSocketConnection>> connectTcp(std::string host, int port,
                                               std::optional<Duration> limit,
                                               ConnectFailure failure) {
  // Must precede the cast to `guint16` below, which would wrap: 65537 would become port 1.
  if (port <= 0 || port > 65535)
    std::rethrow_exception(failure("Not a TCP port: " + std::to_string(port)));
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  // Whether the host itself answers is the question, not whether a proxy does.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  GObjectPtr<GSocketConnectable> address(
      g_network_address_new(host.c_str(), static_cast<guint16>(port)));
  auto call = Call::make(GObjectPtr<GCancellable>(g_cancellable_new()));
  // `call` is copied, not moved, because the await below still needs it.
  g_socket_client_connect_async(client.get(), address.get(), call->cancellable.get(), onConnected,
                                new Pending{call, std::move(failure)});
  co_return co_await awaitGioCall(call, limit);
}

}  // namespace hv::platform

/*
 * Joins the HTTP server to the relay's requests. The server calls back twice per request: with the
 * head, where `checkHead` may refuse it before the body is read, and with the whole request, which
 * `handle` answers now or later through an exchange wrapped around the HTTP reply. Both callbacks
 * use `_requests`, which is constructed after `_server`, so no request may come in before the
 * constructor is done; `listen` is called after it.
 */
#include "server/relay/relay_server.h"

#include "app/async/callback_edge.h"
#include "app/async/loop_thread.h"

namespace hv::relay {
namespace {

http::HttpLimits withBodyLimit(http::HttpLimits limits) {
  // The same bound as in `checkHead`, whatever the caller set: a body between the relay's own
  // limit and this one still reaches the service, which answers it with "too_large".
  limits.largestBody = RelayRequests::kLargestBodyRead;
  return limits;
}

RelayExchange exchangeOf(const http::HttpReply& reply) {
  return {[reply](http::HttpAnswer answer) { reply.send(std::move(answer)); },
          [reply](std::function<void()> gone) { reply.onGone(std::move(gone)); }};
}

}  // namespace

RelayServer::RelayServer(RelayService& service, std::string basePath, Log log,
                         http::HttpLimits limits)
    : _server(
          "harmovia-relay",
          [this](const http::HttpRequest& request, http::HttpReply reply) {
            // The HTTP server's callbacks are libmicrohttpd's: nothing may unwind through it.
            atCallbackEdge("a relay request",
                           [&] { _requests.handle(request, exchangeOf(reply)); });
          },
          withBodyLimit(limits),
          [this](const http::HttpRequest& request) -> std::optional<http::HttpAnswer> {
            // Declared outside the edge so it can be returned after it; it stays empty when there
            // is nothing to refuse.
            std::optional<http::HttpAnswer> refusal;
            atCallbackEdge("a relay request's head",
                           [&] { refusal = _requests.checkHead(request); });
            return refusal;
          }),
      _requests(service, std::move(basePath), std::move(log)) {}

void RelayServer::listen(const std::string& host, int port) {
  assertOnLoopThread();
  _server.listen(host, port);
}

int RelayServer::port() const {
  assertOnLoopThread();
  return _server.port();
}

}  // namespace hv::relay

// The relay's HTTP side: its requests served by the HTTP server.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/http/http_server.h"
#include "server/relay/relay_requests.h"
#include "server/relay/relay_service.h"

namespace hv::relay {

/// Serves the relay's requests (see `RelayRequests`) over HTTP/1.1. The HTTP server drives
/// its descriptors with GLib sources of its own on the default main context; everything of
/// the relay runs on the current scheduler, which must be that context's. Loop thread only.
class RelayServer {
 public:
  using Log = RelayRequests::Log;

  RelayServer(RelayService& service, std::string basePath, Log log, http::HttpLimits limits = {});
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  /// Listens on `host` (an IP address) and `port` (0: the system picks); raises
  /// std::runtime_error when it cannot.
  void listen(const std::string& host, int port);
  int port() const;

 private:
  // The server first, so the requests (and the polls they hold) go before it.
  http::HttpServer _server;
  RelayRequests _requests;
};

}  // namespace hv::relay

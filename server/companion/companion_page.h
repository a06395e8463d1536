// The companion's own page, for the person at this computer, on loopback only.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/async/task.h"
#include "server/companion/local_peer.h"
#include "server/companion/page_handler.h"
#include "server/http/http_server.h"

namespace hv::companion {

/// Serves the page on 127.0.0.1: GET "/", "/page.js" and "/api/state"; POST
/// "/pairing-code" (the page with a code), "/api/pairing-code" (the code as JSON, for
/// `harmovia-server pair`) and "/devices/remove". Refuses every request from another user
/// of this computer (`LocalPeer`), every request whose Host is not this address and port
/// (against DNS rebinding), and every POST that comes with another site's Origin or
/// without this run's token or command secret (against cross-site forms); and tells
/// browsers never to frame it. Runs on the default GLib main context; loop thread only.
class CompanionPage {
 public:
  /// `token` is this run's secret for forms, known only to whoever can read the page;
  /// `commandSecret` the one `harmovia-server pair` reads from the data folder.
  CompanionPage(PageHandler& handler, std::string token, std::string commandSecret,
                http::HttpLimits limits = {});
  ~CompanionPage();
  CompanionPage(const CompanionPage&) = delete;
  CompanionPage& operator=(const CompanionPage&) = delete;

  /// Listens on 127.0.0.1:`port` (0: a free port); raises `CompanionError` when it cannot.
  void listen(int port);
  int port() const { return _port; }

 private:
  void _handle(const http::HttpRequest& request, const http::HttpReply& reply);
  /// Why a POST is refused, or empty when it may go on.
  std::string _refusal(const http::HttpRequest& request, std::string_view formToken) const;
  Task<void> _showCode(http::HttpReply reply, bool asJson);
  Task<void> _remove(http::HttpReply reply, std::string key);

  PageHandler& _handler;
  std::string _token;
  std::string _commandSecret;
  LocalPeer _peers;
  int _port = 0;
  /// "127.0.0.1:" and the port: the only Host this page answers.
  std::string _host;
  /// The same as a socket address: the server's end of every connection to the page.
  sockaddr_in _address{};
  TaskScope _answering;
  http::HttpServer _server;
};

}  // namespace hv::companion

// The HTTP/1.1 server of the relay and of the companion's page: libmicrohttpd driven by
// the GLib main loop, with a listener of its own.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "server/http/http_exchange.h"
#include "server/http/http_listener.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace hv::http {

/// What one client may take of the server.
struct HttpLimits {
  /// From the request line's start to the last byte of the body.
  std::chrono::milliseconds request = std::chrono::seconds(20);
  /// From the connection's start, or the end of its last answer, to its next request line;
  /// also the longest a client may leave an answer unread.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  /// Connections at once; more clients wait in the backlog.
  std::size_t connections = 16384;
  int backlog = 1024;
  /// Bodies larger than this are refused (413) without being read further.
  std::size_t largestBody = 1 << 20;
};

/// Serves HTTP/1.1 with kept-alive connections. Every connection is closed when it
/// overstays a limit, and none is left behind when its client closes. A handler answers
/// at once or holds the request (its `HttpReply`) and answers later; a held request's client
/// leaving is noticed. Default main context; loop thread only.
class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpReply)>;
  /// Sees a request before its body is read (`body` empty); an answer refuses it unread
  /// and closes the connection.
  using HeadCheck = std::function<std::optional<HttpAnswer>(const HttpRequest&)>;

  /// `name` goes in every answer's Server header.
  HttpServer(std::string name, Handler handler, HttpLimits limits = {}, HeadCheck check = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Raises std::runtime_error when it cannot listen; see `HttpListener::listen`.
  void listen(const std::string& host, int port);
  int port() const { return _listener.port(); }

 private:
  struct Connection;
  struct Request;
  friend class HttpReply;
  friend struct Callbacks;

  bool _accept(int fd, const sockaddr* peer, socklen_t length);
  /// Each returns whether the connection goes on.
  bool _head(MHD_Connection* connection, Request& request, const char* url, const char* method);
  bool _body(MHD_Connection* connection, Request& request, const char* upload, std::size_t size);
  bool _complete(MHD_Connection* connection, Request& request);
  bool _answer(MHD_Connection* connection, const HttpAnswer& answer, bool close);
  void _hold(MHD_Connection* connection, Request& request);
  void _resume(HeldExchange& exchange);
  void _arm();
  void _run();
  void _sweep();

  std::string _name;
  Handler _handler;
  HttpLimits _limits;
  HeadCheck _check;
  HttpListener _listener;
  MHD_Daemon* _daemon = nullptr;
  GSource* _daemonSource = nullptr;
  guint _sweepId = 0;
  std::list<Connection> _connections;
  bool _stopping = false;
  bool _resumed = false;
};

}  // namespace hv::http

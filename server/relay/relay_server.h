// The relay's HTTP side: paths, methods, sizes and long polls.
#pragma once

#include <glib.h>

#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "server/http/http_server.h"
#include "server/relay/relay_service.h"

namespace hv::relay {

/// Serves POST base + "/" + path + ".php" for the service's paths and holds a computer's
/// empty mailbox poll until mail comes (from this process at once, from others within a
/// second), its wait ends or its client leaves. Prints one diagnostic line per refused
/// request. Runs on the default GLib main context; loop thread only.
class RelayServer {
 public:
  using Log = std::function<void(std::string_view)>;

  RelayServer(RelayService& service, std::string basePath, Log log, http::HttpLimits limits = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  /// Listens on `host` (an IP address) and `port` (0: the system picks); raises
  /// std::runtime_error when it cannot.
  void listen(const std::string& host, int port);
  int port() const;

 private:
  struct Waiter {
    http::HttpReply reply;
    std::string key;
    gint64 deadline;
  };

  static gboolean onTick(gpointer self);
  void _handle(const http::HttpRequest& request, http::HttpReply reply);
  std::optional<http::HttpAnswer> _checkHead(const http::HttpRequest& request);
  http::HttpAnswer _answer(const RelayReply& reply, std::string_view path);
  void _wakeWaiters(const std::string* key);

  RelayService& _service;
  std::string _basePath;
  Log _log;
  std::list<Waiter> _waiters;
  guint _tick = 0;
  gint64 _lastPrune = 0;
  http::HttpServer _server;
};

}  // namespace hv::relay

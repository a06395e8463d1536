// The relay's HTTP side on libsoup's SoupServer: paths, methods, sizes and long polls.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "server/relay/relay_service.h"

namespace hv::relay {

/// Serves POST base + "/" + path + ".php" for the service's paths and holds a computer's
/// empty mailbox poll until mail comes (from this process at once, from others within a
/// second) or its wait ends. Prints one diagnostic line per refused request. Runs on the
/// default GLib main context; loop thread only.
class RelayServer {
 public:
  using Log = std::function<void(std::string_view)>;

  RelayServer(RelayService& service, std::string basePath, Log log);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  /// Listens on `host` (an IP address) and `port` (0: the system picks); raises
  /// std::runtime_error when it cannot.
  void listen(const std::string& host, int port);
  int port() const;

 private:
  struct Waiter {
    SoupServerMessage* message;
    std::string key;
    gint64 deadline;
  };

  static void onRequest(SoupServer* server, SoupServerMessage* message, const char* path,
                        GHashTable* query, gpointer self);
  static void onRequestStarted(SoupServer* server, SoupServerMessage* message, gpointer self);
  static void onGotHeaders(SoupServerMessage* message, gpointer self);
  static void onDisconnected(SoupServerMessage* message, gpointer self);
  static gboolean onTick(gpointer self);

  void answer(SoupServerMessage* message, const RelayReply& reply, std::string_view path);
  void refuseAndClose(SoupServerMessage* message, const RelayReply& reply, std::string_view path);
  void wakeWaiters(const std::string* key);

  RelayService& _service;
  std::string _basePath;
  Log _log;
  SoupServer* _server;
  std::list<Waiter> _waiters;
  guint _tick = 0;
  gint64 _lastPrune = 0;
};

}  // namespace hv::relay

// The listening socket of an HTTP server, watched on the GLib main loop.
#pragma once

#include <glib.h>
#include <sys/socket.h>

#include <functional>
#include <string>

namespace hv::http {

/// Accepts connections and hands each one over as a non-blocking descriptor. When the
/// process runs out of descriptors it stops watching for a moment and tries again, so it
/// never stops accepting for good; `pause` and `resume` let the owner hold new clients in
/// the backlog (at its connection cap). Default main context; loop thread only.
class HttpListener {
 public:
  /// Takes ownership of `fd` with its peer address; returns whether more may be accepted now.
  using Accepted = std::function<bool(int fd, const sockaddr* peer, socklen_t length)>;

  explicit HttpListener(Accepted accepted);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  /// Binds and listens on `host` (an IPv4 or IPv6 address) and `port` (0: the system
  /// picks) with room for `backlog` clients waiting; raises std::runtime_error.
  void listen(const std::string& host, int port, int backlog);
  int port() const { return _port; }
  void pause();
  void resume();

 private:
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  static gboolean onRetry(gpointer self);
  void _acceptAll();
  void _watch();
  void _unwatch();

  Accepted _accepted;
  int _fd = -1;
  int _port = 0;
  guint _watchId = 0;
  guint _retryId = 0;
  bool _paused = false;
};

}  // namespace hv::http

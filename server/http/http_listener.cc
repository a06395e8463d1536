/*
 * Opens a listening socket and hands accepted clients to the owner's callback from GLib main loop
 * sources. A readable socket starts a batch of accepts; a false answer from the callback pauses
 * the listener, and a lack of descriptors swaps the read watch for a one-shot timer. The watch and
 * the timer are each known by an id that is zero while absent, which keeps either from being added
 * twice.
 */
#include "server/http/http_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace hv::http {
namespace {

// How long the listener rests when the process has no descriptor left for a client.
constexpr guint kShortageRestMs = 100;

}  // namespace

HttpListener::HttpListener(Accepted accepted) : _accepted(std::move(accepted)) {}

HttpListener::~HttpListener() {
  _unwatch();
  if (_retryId) g_source_remove(_retryId);
  if (_fd >= 0) close(_fd);
}

void HttpListener::listen(const std::string& host, int port, int backlog) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    throw std::runtime_error("not an IP address: " + host);
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot open a socket: ") + strerror(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string why = strerror(errno);
    close(fd);
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
  }
  // Port 0 lets the system choose, so the real port is read back from the socket.
  socklen_t bound = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &bound);
  _port = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  _fd = fd;
  _watch();
}

void HttpListener::pause() {
  _paused = true;
  _unwatch();
}

void HttpListener::resume() {
  if (!_paused) return;
  _paused = false;
  // While the retry timer is pending the watch stays off; onRetry sees the pause lifted and puts
  // it back.
  if (!_retryId) _watch();
}

void HttpListener::_watch() {
  if (_fd >= 0 && !_watchId) _watchId = g_unix_fd_add(_fd, G_IO_IN, onReadable, this);
}

void HttpListener::_unwatch() {
  if (_watchId) g_source_remove(_watchId);
  _watchId = 0;
}

gboolean HttpListener::onReadable(gint, GIOCondition, gpointer data) {
  static_cast<HttpListener*>(data)->_acceptAll();
  return G_SOURCE_CONTINUE;
}

gboolean HttpListener::onRetry(gpointer data) {
  auto* self = static_cast<HttpListener*>(data);
  // Cleared first: this timer ends on return, and _acceptAll must be able to start a new one if
  // descriptors are still short.
  self->_retryId = 0;
  if (!self->_paused) {
    self->_watch();
    self->_acceptAll();
  }
  return G_SOURCE_REMOVE;
}

void HttpListener::_acceptAll() {
  // A bounded batch, so one busy listener cannot starve the connections it feeds.
  for (int i = 0; i < 64 && !_paused; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        accept4(_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // The callback owns fd whatever it returns; pausing sets _paused, which ends the loop.
      if (!_accepted(fd, reinterpret_cast<sockaddr*>(&peer), length)) pause();
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Clients wait in the backlog until a descriptor is free again.
      _unwatch();
      if (!_retryId) _retryId = g_timeout_add(kShortageRestMs, onRetry, this);
    }
    // An empty backlog (EAGAIN) ends the batch here; clients beyond 64 make the watch fire again.
    return;
  }
}

}  // namespace hv::http

/*
 * Drives a libmicrohttpd daemon from the GLib main loop. The listener passes accepted sockets to
 * the daemon, whose epoll descriptor and timeouts feed one GLib source; running the daemon calls
 * back as a request's head, body and end arrive. The handler's answer is queued at once, or the
 * connection is suspended until a reply resumes it. The daemon's request state, the connection
 * record and the handler's reply share one HeldExchange, so a late reply can tell that its request
 * is over. A timer shuts down sockets past their deadline.
 */
#include "server/http/http_server.h"

#include <errno.h>
#include <glib-unix.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "server/http/descriptor_room.h"

namespace hv::http {

namespace {

gint64 inMicroseconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

HttpLimits withConnectionRoom(HttpLimits limits) {
  limits.connections = connectionsWithinDescriptors(limits.connections);
  return limits;
}

MHD_Result headerInto(void* headers, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(headers)->emplace_back(
      key, value ? value : "");
  return MHD_YES;
}

}  // namespace

// What all copies of one request's HttpReply share, made when the request is complete, held or
// not. A set connection also stands for a living server: onCompleted clears it, so a reply kept
// longer finds nothing to resume.
struct HeldExchange {
  HttpServer* server = nullptr;
  /// None once the request is over (answered, or its connection closed).
  MHD_Connection* connection = nullptr;
  int fd = -1;
  bool held = false;
  bool sent = false;
  bool gone = false;
  std::optional<HttpAnswer> answer;
  std::function<void()> onGone;
  guint watch = 0;

  void unwatch() {
    if (watch) g_source_remove(watch);
    watch = 0;
  }
};

struct HttpServer::Connection {
  MHD_Connection* mhd;
  int fd;
  /// Waiting for a request line, reading a request, answering it (the client taking the
  /// answer), holding it for a later answer, or shut down.
  enum class Phase { waiting, reading, answering, held, cut } phase = Phase::waiting;
  /// When the phase must be over, but for a held request.
  gint64 deadline;

  void enter(Phase next, std::chrono::milliseconds limit);
  std::shared_ptr<HeldExchange> held;
  // The record's own place, for removal without a search; list nodes do not move, so this and the
  // daemon's pointer to the record stay valid.
  std::list<Connection>::iterator self;
};

// Made on the first onAccess call and deleted in onCompleted, with *state pointing at it between
// the two.
struct HttpServer::Request {
  HttpRequest request;
  bool headRead = false;
  bool refused = false;
  std::shared_ptr<HeldExchange> exchange;
};

void HttpServer::Connection::enter(Phase next, std::chrono::milliseconds limit) {
  // The socket is shut down already, so a late callback must not give the connection a new phase
  // and deadline.
  if (phase == Phase::cut) return;
  phase = next;
  deadline = g_get_monotonic_time() + inMicroseconds(limit);
}

// During the handler held is false, so the answer is just stored and _complete queues it; later it
// also resumes the connection, and onAccess queues it.
void HttpReply::send(HttpAnswer answer) const {
  HeldExchange& exchange = *_exchange;
  if (exchange.sent || exchange.gone || !exchange.connection) return;
  exchange.sent = true;
  exchange.answer = std::move(answer);
  if (exchange.held) exchange.server->_resume(exchange);
}

bool HttpReply::gone() const {
  return _exchange->gone;
}

// A function set after the client has left is not called; gone tells of that case.
void HttpReply::onGone(std::function<void()> gone) const {
  _exchange->onGone = std::move(gone);
}

// libmicrohttpd's callbacks, with the server's private parts in reach.
struct Callbacks {
  static HttpServer::Connection* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpServer::Connection*>(info->socket_context) : nullptr;
  }

  static gboolean onDaemonReady(GSource*, GSourceFunc, gpointer self) {
    static_cast<HttpServer*>(self)->_run();
    return G_SOURCE_CONTINUE;
  }

  static gboolean onSweep(gpointer self) {
    static_cast<HttpServer*>(self)->_sweep();
    return G_SOURCE_CONTINUE;
  }

  // A held request's socket became readable: its client closed it (or sent more, which
  // cannot be told apart from here without reading, so the watch ends).
  static gboolean onHeldReadable(gint fd, GIOCondition, gpointer data) {
    auto& exchange = *static_cast<HeldExchange*>(data);
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // This source ends on return; a stale id would make a later unwatch remove a source that no
    // longer exists.
    exchange.watch = 0;
    if (got > 0) return G_SOURCE_REMOVE;
    // The flag is set first, so a send from within the function does nothing and onCompleted does
    // not call it again. The daemon's next run reaches onAccess, which finds no answer and ends
    // the connection.
    exchange.gone = true;
    auto gone = std::move(exchange.onGone);
    exchange.server->_resume(exchange);
    if (gone) gone();
    return G_SOURCE_REMOVE;
  }

  // Starts the limit for the whole request: head and body pieces do not renew it, so a slow sender
  // gains no time.
  static void* onRequestLine(void* self, const char*, MHD_Connection* mhd) {
    HttpServer::Connection* connection = connectionOf(mhd);
    if (connection)
      connection->enter(HttpServer::Connection::Phase::reading,
                        static_cast<HttpServer*>(self)->_limits.request);
    // The request's own state comes with its head (see onAccess), so a connection closed
    // before that leaves none behind.
    return nullptr;
  }

  // Called several times per request: with the head alone, then with pieces of the body, then with
  // size 0 at its end, and once more after a held request is resumed. A body of one piece thus
  // goes through _head, _body and _complete.
  static MHD_Result onAccess(void* data, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload,
                             std::size_t* uploadSize, void** state) {
    auto* self = static_cast<HttpServer*>(data);
    if (!*state) *state = new HttpServer::Request{};
    auto& request = *static_cast<HttpServer::Request*>(*state);
    bool goOn = false;
    if (request.refused) {
      *uploadSize = 0;
      goOn = true;
    } else if (!request.headRead) {
      request.headRead = true;
      goOn = self->_head(connection, request, url, method);
    } else if (*uploadSize) {
      goOn = self->_body(connection, request, upload, *uploadSize);
      *uploadSize = 0;
    } else if (!request.exchange) {
      goOn = self->_complete(connection, request);
    } else {
      // A held request, resumed: with its answer, or because its client left.
      HeldExchange& exchange = *request.exchange;
      exchange.held = false;
      if (HttpServer::Connection* record = connectionOf(connection)) {
        record->held.reset();
        record->enter(HttpServer::Connection::Phase::answering, self->_limits.idle);
      }
      // No answer means the client left or the server is being destroyed; MHD_NO then closes the
      // connection.
      goOn = exchange.answer && self->_answer(connection, *exchange.answer, false);
    }
    return goOn ? MHD_YES : MHD_NO;
  }

  // Ends a request however it finished. An exchange not yet sent is marked gone, and its function
  // runs unless the server is being destroyed; clearing connection makes later sends do nothing.
  static void onCompleted(void* data, MHD_Connection* mhd, void** state,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<HttpServer*>(data);
    auto* request = static_cast<HttpServer::Request*>(*state);
    *state = nullptr;
    if (!request) return;
    if (auto exchange = request->exchange) {
      exchange->unwatch();
      exchange->connection = nullptr;
      if (!exchange->sent && !exchange->gone) {
        exchange->gone = true;
        auto gone = std::move(exchange->onGone);
        if (gone && !self->_stopping) gone();
      }
    }
    // Looked up again: the connection may be gone already.
    if (HttpServer::Connection* connection = connectionOf(mhd)) {
      connection->held.reset();
      connection->enter(HttpServer::Connection::Phase::waiting, self->_limits.idle);
    }
    delete request;
  }

  static void onConnection(void* data, MHD_Connection* mhd, void** context,
                           MHD_ConnectionNotificationCode what) {
    auto* self = static_cast<HttpServer*>(data);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto& connection = self->_connections.emplace_back(
          HttpServer::Connection{mhd,
                                 info ? info->connect_fd : -1,
                                 HttpServer::Connection::Phase::waiting,
                                 g_get_monotonic_time() + inMicroseconds(self->_limits.idle),
                                 nullptr,
                                 {}});
      connection.self = std::prev(self->_connections.end());
      *context = &connection;
      return;
    }
    if (auto* connection = static_cast<HttpServer::Connection*>(*context)) {
      self->_connections.erase(connection->self);
      *context = nullptr;
      if (self->_connections.size() < self->_limits.connections) self->_listener.resume();
    }
  }
};

namespace {

GSourceFuncs daemonSourceFuncs = {nullptr, nullptr, Callbacks::onDaemonReady,
                                  nullptr, nullptr, nullptr};

}  // namespace

HttpServer::HttpServer(std::string name, Handler handler, HttpLimits limits, HeadCheck check)
    : _name(std::move(name)),
      _handler(std::move(handler)),
      _limits(withConnectionRoom(limits)),
      _check(std::move(check)),
      _listener([this](int fd, const sockaddr* peer, socklen_t length) {
        return _accept(fd, peer, length);
      }) {
  // The daemon gets no listening socket and no thread of its own, so its callbacks run on the loop
  // thread. Suspending must be allowed here for _hold to work.
  _daemon = MHD_start_daemon(
      MHD_USE_NO_LISTEN_SOCKET | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
      &Callbacks::onAccess, this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::onCompleted, this,
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::onConnection, this, MHD_OPTION_URI_LOG_CALLBACK,
      &Callbacks::onRequestLine, this, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(_limits.connections),
      // An HTTP/1.1 request without Host, among others, is refused.
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (!_daemon) throw std::runtime_error("cannot start the HTTP server");
  const MHD_DaemonInfo* info = MHD_get_daemon_info(_daemon, MHD_DAEMON_INFO_EPOLL_FD);
  _daemonSource = g_source_new(&daemonSourceFuncs, sizeof(GSource));
  g_source_add_unix_fd(_daemonSource, info->epoll_fd, G_IO_IN);
  // The null callback is not called; this line is there to hand the server to onDaemonReady as its
  // data.
  g_source_set_callback(_daemonSource, nullptr, this, nullptr);
  g_source_attach(_daemonSource, nullptr);
  // A quarter of the shorter limit, between 50 ms and 1 s: the defaults of 20 s and 60 s give 5000
  // ms, cut to 1000; a 1 s limit gives 250.
  const auto shortest = std::min(_limits.request, _limits.idle) / 4;
  _sweepId = g_timeout_add(static_cast<guint>(std::clamp<long long>(shortest.count(), 50, 1000)),
                           Callbacks::onSweep, this);
}

HttpServer::~HttpServer() {
  _stopping = true;
  g_source_remove(_sweepId);
  // Held requests are let go, so the daemon can close their connections.
  bool resumed = false;
  for (auto& connection : _connections) {
    if (auto exchange = connection.held) {
      exchange->gone = true;
      exchange->answer.reset();
      _resume(*exchange);
      resumed = true;
    }
  }
  // A resume takes effect in a run, and the daemon must not be stopped with connections still
  // suspended.
  if (resumed) MHD_run(_daemon);
  // Stopping calls onCompleted and onConnection, which use the connection list and the listener,
  // so it happens while both still exist.
  MHD_stop_daemon(_daemon);
  g_source_destroy(_daemonSource);
  g_source_unref(_daemonSource);
}

void HttpServer::listen(const std::string& host, int port) {
  _listener.listen(host, port, _limits.backlog);
}

// MHD_add_connection calls onConnection before it returns, so the new client is already counted:
// at a cap of 2 the second one gives false, and the listener rests until one leaves.
bool HttpServer::_accept(int fd, const sockaddr* peer, socklen_t length) {
  // On failure the daemon has closed the socket already.
  MHD_add_connection(_daemon, fd, peer, length);
  _arm();
  return _connections.size() < _limits.connections;
}

bool HttpServer::_head(MHD_Connection* connection, Request& state, const char* url,
                       const char* method) {
  HttpRequest& request = state.request;
  request.method = method;
  request.path = url;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, headerInto, &request.headers);
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
    const sockaddr* peer = info->client_addr;
    std::memcpy(&request.peer, peer,
                peer->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  }
  std::optional<HttpAnswer> refusal;
  if (_check) refusal = _check(request);
  // The check's refusal comes before the size's. With the default limit a declared 1048576 bytes
  // pass and 1048577 are refused; a body without a declared length is measured in _body.
  const std::string length = request.header("Content-Length");
  if (!refusal && !length.empty() &&
      std::strtoull(length.c_str(), nullptr, 10) > _limits.largestBody)
    refusal = HttpAnswer{413, "text/plain; charset=utf-8", "Request body too large\n", {}};
  if (!refusal) return true;
  state.refused = true;
  return _answer(connection, *refusal, true);
}

bool HttpServer::_body(MHD_Connection* connection, Request& state, const char* upload,
                       std::size_t size) {
  if (state.request.body.size() + size <= _limits.largestBody) {
    state.request.body.append(upload, size);
    return true;
  }
  state.refused = true;
  return _answer(connection, {413, "text/plain; charset=utf-8", "Request body too large\n", {}},
                 true);
}

bool HttpServer::_complete(MHD_Connection* connection, Request& state) {
  // The client has as long to take its answer as it may stay idle.
  Connection* record = Callbacks::connectionOf(connection);
  if (record) record->enter(Connection::Phase::answering, _limits.idle);
  state.exchange = std::make_shared<HeldExchange>();
  state.exchange->server = this;
  state.exchange->connection = connection;
  state.exchange->fd = record ? record->fd : -1;
  _handler(state.request, HttpReply(state.exchange));
  HeldExchange& exchange = *state.exchange;
  if (exchange.answer) return _answer(connection, *exchange.answer, false);
  _hold(connection, state);
  return true;
}

void HttpServer::_hold(MHD_Connection* connection, Request& state) {
  HeldExchange& exchange = *state.exchange;
  exchange.held = true;
  // A suspended connection is not polled by the daemon, hence the separate watch for the client
  // leaving. Its raw pointer holds because onCompleted removes the watch before the exchange can
  // go.
  MHD_suspend_connection(connection);
  if (Connection* record = Callbacks::connectionOf(connection)) {
    record->held = state.exchange;
    record->enter(Connection::Phase::held, {});
  }
  if (exchange.fd >= 0)
    exchange.watch =
        g_unix_fd_add(exchange.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      Callbacks::onHeldReadable, &exchange);
}

// The flag and the ready time both ask for a run soon: the ready time serves a resume from outside
// _run, but one made within _run has it overwritten by _arm, and the flag restores it.
void HttpServer::_resume(HeldExchange& exchange) {
  exchange.unwatch();
  if (!exchange.connection) return;
  MHD_resume_connection(exchange.connection);
  _resumed = true;
  g_source_set_ready_time(_daemonSource, 0);
}

bool HttpServer::_answer(MHD_Connection* connection, const HttpAnswer& answer, bool close) {
  // Copied, since the answer may be a local that ends before the client has taken the body.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, "Server", _name.c_str());
  MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  if (close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

void HttpServer::_run() {
  _resumed = false;
  MHD_run(_daemon);
  _arm();
  // A request resumed by a handler during this run is taken up only by the next one.
  if (_resumed) g_source_set_ready_time(_daemonSource, 0);
}

void HttpServer::_arm() {
  MHD_UNSIGNED_LONG_LONG wait = 0;
  // No timeout gives -1, which means no wake-up by time; otherwise milliseconds become
  // microseconds, so 250 adds 250000.
  if (MHD_get_timeout(_daemon, &wait) != MHD_YES)
    g_source_set_ready_time(_daemonSource, -1);
  else
    g_source_set_ready_time(_daemonSource,
                            g_get_monotonic_time() + static_cast<gint64>(wait) * 1000);
}

void HttpServer::_sweep() {
  // Shutting a socket down makes the daemon see its end and close it, as if the client
  // had left.
  const gint64 now = g_get_monotonic_time();
  for (auto& connection : _connections) {
    const bool timed =
        connection.phase != Connection::Phase::held && connection.phase != Connection::Phase::cut;
    // Held requests have no deadline, and a cut one is not shut down twice; its record goes when
    // the daemon reports the close.
    if (timed && connection.deadline <= now && connection.fd >= 0) {
      shutdown(connection.fd, SHUT_RDWR);
      connection.phase = Connection::Phase::cut;
    }
  }
}

}  // namespace hv::http

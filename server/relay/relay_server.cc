#include "server/relay/relay_server.h"

#include <stdexcept>

namespace hv::relay {
namespace {

constexpr gint64 kPruneEvery = 60 * G_USEC_PER_SEC;
// Bodies up to this size are read even when over the relay's limit, so the client gets the
// refusal; larger ones are refused before they are read.
constexpr goffset kLargestBodyRead = 1 << 20;

}  // namespace

RelayServer::RelayServer(RelayService& service, std::string basePath, Log log)
    : _service(service),
      _basePath(std::move(basePath)),
      _log(std::move(log)),
      _server(soup_server_new("server-header", "harmovia-relay", nullptr)) {
  while (!_basePath.empty() && _basePath.back() == '/') _basePath.pop_back();
  soup_server_add_handler(_server, _basePath.empty() ? "/" : _basePath.c_str(), onRequest, this,
                          nullptr);
  g_signal_connect(_server, "request-started", G_CALLBACK(onRequestStarted), this);
  _service.onMail = [this](const std::string& key) { wakeWaiters(&key); };
  _tick = g_timeout_add(1000, onTick, this);
}

RelayServer::~RelayServer() {
  _service.onMail = nullptr;
  g_source_remove(_tick);
  for (auto& waiter : _waiters) {
    g_signal_handlers_disconnect_by_data(waiter.message, this);
    g_object_unref(waiter.message);
  }
  soup_server_disconnect(_server);
  g_object_unref(_server);
}

void RelayServer::listen(const std::string& host, int port) {
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (!address) throw std::runtime_error("not an IP address: " + host);
  GSocketAddress* socketAddress = g_inet_socket_address_new(address, static_cast<guint16>(port));
  g_object_unref(address);
  GError* error = nullptr;
  const bool listening =
      soup_server_listen(_server, socketAddress, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(socketAddress);
  if (!listening) {
    const std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
  }
}

int RelayServer::port() const {
  GSList* uris = soup_server_get_uris(_server);
  const int found = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return found;
}

void RelayServer::onRequestStarted(SoupServer*, SoupServerMessage* message, gpointer self) {
  g_signal_connect(message, "got-headers", G_CALLBACK(onGotHeaders), self);
}

void RelayServer::onGotHeaders(SoupServerMessage* message, gpointer self) {
  // libsoup reads a whole body before the handler sees it. A body a little over the limit
  // is read and refused with an answer the client reads; one announced far over it, or not
  // announced at all (chunked, it could grow without end), is refused unread.
  auto* headers = soup_server_message_get_request_headers(message);
  const char* refusal = nullptr;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED)
    refusal = "length_required";
  else if (soup_message_headers_get_content_length(headers) > kLargestBodyRead)
    refusal = "too_large";
  if (!refusal) return;
  GUri* uri = soup_server_message_get_uri(message);
  static_cast<RelayServer*>(self)->refuseAndClose(message, RelayService::refusal(400, refusal),
                                                  uri ? g_uri_get_path(uri) : "");
}

void RelayServer::refuseAndClose(SoupServerMessage* message, const RelayReply& reply,
                                 std::string_view path) {
  // libsoup would read the whole body before answering: take the connection over, answer
  // and close it, so the body is never read.
  GIOStream* connection = soup_server_message_steal_connection(message);
  const std::string body = reply.body.dump();
  const std::string text =
      "HTTP/1.1 " + std::to_string(reply.status) + " " +
      soup_status_get_phrase(static_cast<guint>(reply.status)) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  g_output_stream_write_all(g_io_stream_get_output_stream(connection), text.data(), text.size(),
                            nullptr, nullptr, nullptr);
  g_io_stream_close(connection, nullptr, nullptr);
  g_object_unref(connection);
  _log("Refused " + std::string(path) + " (" + std::to_string(reply.status) +
       "): " + reply.refusal);
}

void RelayServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                            gpointer data) {
  auto* self = static_cast<RelayServer*>(data);
  std::string_view full(path);
  std::string_view relayPath;
  if (full.size() > self->_basePath.size() + 5 && full.starts_with(self->_basePath) &&
      full[self->_basePath.size()] == '/' && full.ends_with(".php"))
    relayPath =
        full.substr(self->_basePath.size() + 1, full.size() - self->_basePath.size() - 1 - 4);
  if (relayPath.empty()) {
    self->answer(message, RelayService::refusal(404, "unknown_path"), full);
    return;
  }
  if (std::string_view(soup_server_message_get_method(message)) != "POST") {
    self->answer(message, RelayService::refusal(405, "wrong_method"), relayPath);
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  RelayReply reply = self->_service.handle(relayPath, std::string_view(text ? text : "", size));
  g_bytes_unref(bytes);
  if (reply.waitForMailOf) {
    // A computer polls one at a time: an older poll still held is one it gave up (it
    // restarted, or its network changed), whose socket going is not noticed while held.
    // It is answered now, empty, so the next mail cannot be handed to a poll nobody reads.
    self->wakeWaiters(&*reply.waitForMailOf);
    soup_server_message_pause(message);
    g_object_ref(message);
    g_signal_connect(message, "disconnected", G_CALLBACK(onDisconnected), self);
    self->_waiters.push_back({message, *reply.waitForMailOf,
                              g_get_monotonic_time() + reply.waitSeconds * G_USEC_PER_SEC});
    return;
  }
  self->answer(message, reply, relayPath);
}

void RelayServer::answer(SoupServerMessage* message, const RelayReply& reply,
                         std::string_view path) {
  const std::string text = reply.body.dump();
  soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
  if (!reply.refusal.empty())
    _log("Refused " + std::string(path) + " (" + std::to_string(reply.status) +
         "): " + reply.refusal);
}

void RelayServer::onDisconnected(SoupServerMessage* message, gpointer data) {
  auto* self = static_cast<RelayServer*>(data);
  self->_waiters.remove_if([&](const Waiter& waiter) {
    if (waiter.message != message) return false;
    g_signal_handlers_disconnect_by_data(message, self);
    g_object_unref(message);
    return true;
  });
}

void RelayServer::wakeWaiters(const std::string* key) {
  const gint64 now = g_get_monotonic_time();
  for (auto it = _waiters.begin(); it != _waiters.end();) {
    const bool due = key ? it->key == *key : (it->deadline <= now || _service.hasMail(it->key));
    if (!due) {
      ++it;
      continue;
    }
    Waiter waiter = *it;
    it = _waiters.erase(it);
    g_signal_handlers_disconnect_by_data(waiter.message, this);
    answer(waiter.message, _service.collectMail(waiter.key), "signal/poll");
    soup_server_message_unpause(waiter.message);
    g_object_unref(waiter.message);
  }
}

gboolean RelayServer::onTick(gpointer data) {
  auto* self = static_cast<RelayServer*>(data);
  // Mail left by another relay process on the same store shows up here.
  self->wakeWaiters(nullptr);
  const gint64 now = g_get_monotonic_time();
  if (now - self->_lastPrune >= kPruneEvery) {
    self->_lastPrune = now;
    self->_service.prune();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace hv::relay

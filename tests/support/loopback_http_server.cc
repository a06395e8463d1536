/*
 * Runs a libsoup server on the loopback interface that answers from a table of scripted handlers
 * and records what was asked. onRequest stores the request, attaches an Exchange through watch,
 * runs the script for the path, then responds at once or pauses the message and goes on from a
 * timer. That Exchange tells a late timer whether the client has gone, and sorts finished messages
 * into completed and abandoned. Timer callbacks hold plain pointers to the shared State, so the
 * destructor has to cancel them before the state goes.
 */
#include "tests/support/loopback_http_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "app/async/diagnostic.h"
#include "app/async/glib_scheduler.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv::test {

using platform::GBytesPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  return platform::findHeader(headers, name);
}

namespace {

constexpr const char* kExchangeKey = "hv-loopback-exchange";

// What the server knows of one message, kept on the message itself.
struct Exchange {
  // Set by the "wrote-body" signal; when the message finishes, it decides which of the two
  // counters goes up.
  bool wroteBody = false;
  // Finished or disconnected: nothing more may be written.
  bool over = false;
};

// Needs watch() to have run on this message first; without it the data is null and there is
// nothing to refer to.
Exchange& exchangeOf(SoupServerMessage* message) {
  return *static_cast<Exchange*>(g_object_get_data(G_OBJECT(message), kExchangeKey));
}

// Copies all it takes out of the message, so the record stays valid after libsoup has freed the
// message.
ReceivedRequest receivedRequest(SoupServerMessage* message) {
  ReceivedRequest request;
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  request.path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    request.headers.emplace_back(name, value);
  GBytesPtr body(soup_message_body_flatten(soup_server_message_get_request_body(message)));
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(body.get(), &size));
  request.body.assign(data, data + size);
  return request;
}

// Narrows `answer` to the range the request asks for, as a file server would.
void applyRange(SoupServerMessage* message, ScriptedAnswer& answer) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  const auto total = static_cast<goffset>(answer.body.size());
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  // Without a Range header the whole body goes out with the script's own status, but Accept-Ranges
  // has already been announced.
  if (!soup_message_headers_get_one(request, "Range")) return;
  SoupRange* ranges = nullptr;
  int count = 0;
  // libsoup reports a range that starts past the end as satisfiable, with start > end.
  const bool parsed = soup_message_headers_get_ranges(request, total, &ranges, &count);
  const goffset start = parsed ? ranges[0].start : 0;
  // A range running past the end is answered up to the last byte, as HTTP servers do.
  const goffset end = parsed ? std::min(ranges[0].end, total - 1) : -1;
  if (parsed) soup_message_headers_free_ranges(request, ranges);
  // With 100 bytes, a range starting at 150 has its end lowered to 99, so start > end and the
  // answer is 416. An empty body gives an end of -1 and lands here too.
  if (!parsed || start > end || start >= total) {
    answer.status = SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE;
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    answer.body.clear();
    return;
  }
  answer.status = SOUP_STATUS_PARTIAL_CONTENT;
  answer.headers.emplace_back(
      "Content-Range",
      "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total));
  // The end of a range is inclusive, hence the + 1: "bytes=90-200" of 100 bytes gives 90 to 99,
  // which is ten bytes and "bytes 90-99/100".
  answer.body = Bytes(answer.body.begin() + start, answer.body.begin() + end + 1);
}

// Appends the bytes in [from, to). They are copied, so the caller's body may go away before
// libsoup has written them.
void appendBody(SoupServerMessage* message, const Bytes& body, std::size_t from, std::size_t to) {
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                           body.data() + from, to - from);
}

// A raw answer on a stolen connection: the announced length, part of the body, then close.
struct CutWrite {
  // Kept here, along with the data, until the write has ended: the asynchronous write does not
  // copy its buffer.
  GObjectPtr<GIOStream> connection;
  std::string data;
};

void onCutWritten(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that sendCut released, so the buffer and this reference are freed on
  // return.
  std::unique_ptr<CutWrite> write(static_cast<CutWrite*>(data));
  // The result is ignored because the connection is closed next, whether or not the client took
  // all the bytes.
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  g_io_stream_close_async(write->connection.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

void sendCut(SoupServerMessage* message, const ScriptedAnswer& answer) {
  auto write = std::make_unique<CutWrite>();
  write->connection = GObjectPtr<GIOStream>(soup_server_message_steal_connection(message));
  // No connection is left to write to, for instance because the client has already gone.
  if (!write->connection) return;
  std::string& text = write->data;
  // The header announces the full body although less follows. With 100 bytes and cutAfter 40, the
  // client is promised 100, gets 40 and then sees the connection close.
  text = "HTTP/1.1 " + std::to_string(answer.status) + " " +
         soup_status_get_phrase(static_cast<guint>(answer.status)) +
         "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text.append(answer.body.begin(),
              answer.body.begin() + std::min(*answer.cutAfter, answer.body.size()));
  GOutputStream* out = g_io_stream_get_output_stream(write->connection.get());
  // Refers to the string inside the heap object, so the bytes stay in place when write.release()
  // passes that object to the callback.
  const std::string& bytes = write->data;
  g_output_stream_write_all_async(out, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, nullptr,
                                  onCutWritten, write.release());
}

}  // namespace

// Shared so that a message's "finished" handler can hold it weakly: libsoup may finish a message
// after the server object is gone.
struct LoopbackHttpServer::State : std::enable_shared_from_this<State> {
  GLibScheduler clock;
  std::vector<TimerHandle> timers;
  GObjectPtr<SoupServer> server;
  bool listening = false;
  GObjectPtr<GTlsCertificate> certificate;
  int port = 0;
  std::map<std::string, Handler, std::less<>> routes;
  std::vector<ReceivedRequest> requests;
  std::size_t completed = 0;
  std::size_t abandoned = 0;

  void later(Duration delay, std::function<void()> fn) {
    // Clears out handles that no longer hold a timer, so the list does not grow with each delayed
    // answer.
    std::erase_if(timers, [](const TimerHandle& timer) { return !timer; });
    timers.push_back(clock.after(delay, std::move(fn)));
  }

  void listen();
  void stopListening();
  void onRequest(SoupServerMessage* message);
  void watch(SoupServerMessage* message);
  void respond(GObjectPtr<SoupServerMessage> message, ScriptedAnswer answer);
};

void LoopbackHttpServer::State::listen() {
  if (listening) return;
  GError* rawError = nullptr;
  auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                      (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
  // The port is 0 on the first call, which lets the system choose a free one. Later calls ask for
  // the port stored below, so addresses handed out earlier work again after a pause.
  if (!soup_server_listen_local(server.get(), static_cast<guint>(port), options, &rawError)) {
    GErrorPtr error(rawError);
    throw std::runtime_error("loopback server cannot listen: " + platform::errorMessage(rawError));
  }
  listening = true;
  GSList* uris = soup_server_get_uris(server.get());
  port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

void LoopbackHttpServer::State::stopListening() {
  if (!listening) return;
  soup_server_disconnect(server.get());
  listening = false;
}

// The request is recorded before its route is looked up, so paths without a script appear in the
// list too. The lookup uses the path alone; the query does not take part.
void LoopbackHttpServer::State::onRequest(SoupServerMessage* message) {
  requests.push_back(receivedRequest(message));
  watch(message);
  ScriptedAnswer answer;
  auto route = routes.find(requests.back().path);
  try {
    if (route == routes.end())
      answer.status = SOUP_STATUS_NOT_FOUND;
    else
      answer = route->second(requests.back());
  } catch (const std::exception& error) {
    // An exception must not pass through libsoup's C code, which calls this handler, so a failing
    // script becomes a logged message and a 500 answer.
    printDiagnostic(std::string("loopback server: the script failed: ") + error.what());
    answer = ScriptedAnswer{.status = SOUP_STATUS_INTERNAL_SERVER_ERROR};
  }
  if (answer.ranges) {
    applyRange(message, answer);
  } else {
    // libsoup would otherwise answer ranges on its own; without a script, this server
    // behaves like one that ignores them.
    soup_message_headers_remove(soup_server_message_get_request_headers(message), "Range");
  }

  // Keeps the message object alive for a timer that may fire after libsoup has dropped its own
  // reference.
  auto held = GObjectPtr<SoupServerMessage>::ref(message);
  // A cut answer takes the timer path even with no delay, since its connection has to be stolen
  // outside this handler.
  if (answer.headDelay == Duration{} && !answer.cutAfter) {
    respond(std::move(held), std::move(answer));
    return;
  }
  soup_server_message_pause(message);
  // Paused with no timer to resume it: the client gets no head at all and waits until it gives up.
  if (answer.headDelay >= kForever) return;
  // A connection is stolen outside the handler, once libsoup is done with the request.
  later(answer.headDelay, [this, held = std::move(held), answer = std::move(answer)]() mutable {
    // The client may have left during the delay. The object is still valid through the held
    // reference, but nothing may be written to it.
    if (exchangeOf(held.get()).over) return;
    if (answer.cutAfter) return sendCut(held.get(), answer);
    // Passed as a copy, because the message is still needed for the unpause that makes libsoup
    // send what was just filled in.
    respond(held, std::move(answer));
    soup_server_message_unpause(held.get());
  });
}

void LoopbackHttpServer::State::watch(SoupServerMessage* message) {
  // The exchange belongs to the message and is deleted along with it, so no other cleanup is
  // needed.
  g_object_set_data_full(G_OBJECT(message), kExchangeKey, new Exchange,
                         [](gpointer exchange) { delete static_cast<Exchange*>(exchange); });
  g_signal_connect(message, "wrote-body", G_CALLBACK(+[](SoupServerMessage* self, gpointer) {
                     exchangeOf(self).wroteBody = true;
                   }),
                   nullptr);
  g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage* self, gpointer) {
                     exchangeOf(self).over = true;
                   }),
                   nullptr);
  g_signal_connect_data(
      message, "finished", G_CALLBACK(+[](SoupServerMessage* self, gpointer weakState) {
        Exchange& exchange = exchangeOf(self);
        exchange.over = true;
        // An answer sent to its end has had "wrote-body" before this, so one the client broke off
        // counts as abandoned. If the server object is already gone, nothing is counted.
        if (auto owner = static_cast<std::weak_ptr<State>*>(weakState)->lock())
          ++(exchange.wroteBody ? owner->completed : owner->abandoned);
      }),
      new std::weak_ptr<State>(weak_from_this()),
      [](gpointer weakState, GClosure*) { delete static_cast<std::weak_ptr<State>*>(weakState); },
      GConnectFlags{});
}

void LoopbackHttpServer::State::respond(GObjectPtr<SoupServerMessage> message,
                                        ScriptedAnswer answer) {
  SoupServerMessage* raw = message.get();
  soup_server_message_set_status(raw, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(raw);
  // Appending instead of replacing lets a script send the same header name more than once.
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  const std::size_t size = answer.body.size();
  // A stall point at or past the end is no stall: the whole body is sent and completed here.
  if (!answer.stallAfter || *answer.stallAfter >= size) {
    appendBody(raw, answer.body, 0, size);
    soup_message_body_complete(soup_server_message_get_response_body(raw));
    return;
  }
  // libsoup writes what the body holds and then waits to be unpaused for more.
  if (answer.withoutLength)
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  else
    soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
  // With a body of 1 MiB and stallAfter 4096, the head announces 1048576 bytes, 4096 are written,
  // and the rest waits for the timer below. The body is not marked complete, so the answer stays
  // open.
  appendBody(raw, answer.body, 0, *answer.stallAfter);
  // No timer is set, so the answer stays unfinished until the connection ends.
  if (answer.stallFor >= kForever) return;
  // The timer takes over the message reference and the answer, whose remaining bytes are still to
  // be read when it fires.
  later(answer.stallFor, [message = std::move(message), answer = std::move(answer)] {
    if (exchangeOf(message.get()).over) return;
    appendBody(message.get(), answer.body, *answer.stallAfter, answer.body.size());
    soup_message_body_complete(soup_server_message_get_response_body(message.get()));
    soup_server_message_unpause(message.get());
  });
}

LoopbackHttpServer::LoopbackHttpServer(const std::string& tlsPem)
    : _state(std::make_shared<State>()) {
  if (!tlsPem.empty()) {
    GError* rawError = nullptr;
    _state->certificate =
        GObjectPtr<GTlsCertificate>(g_tls_certificate_new_from_pem(tlsPem.c_str(), -1, &rawError));
    // Takes ownership of the error, if there is one, so it is freed even when the next line
    // throws.
    GErrorPtr error(rawError);
    if (!_state->certificate)
      throw std::runtime_error("unusable TLS certificate: " + platform::errorMessage(rawError));
  }
  // A null certificate leaves the server on plain HTTP; listen() and url() make the same choice
  // from the same field.
  _state->server = GObjectPtr<SoupServer>(
      soup_server_new("tls-certificate", _state->certificate.get(), nullptr));
  // The null path makes this the handler for all paths, so that unknown ones also reach onRequest
  // and are recorded.
  soup_server_add_handler(
      _state->server.get(), nullptr,
      +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        static_cast<State*>(data)->onRequest(message);
      },
      _state.get(), nullptr);
  _state->listen();
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Cancelled first: these callbacks use a plain State pointer, and one of them could start
  // listening again.
  for (TimerHandle& timer : _state->timers) timer.cancel();
  _state->stopListening();
  soup_server_remove_handler(_state->server.get(), nullptr);
}

int LoopbackHttpServer::port() const {
  return _state->port;
}

// The path is appended as it stands, so it has to begin with a slash.
std::string LoopbackHttpServer::url(std::string_view path) const {
  std::string base = _state->certificate ? "https" : "http";
  return base + "://127.0.0.1:" + std::to_string(_state->port) + std::string(path);
}

void LoopbackHttpServer::answer(std::string path, ScriptedAnswer answer) {
  // Setting a path again replaces its script. Each request gets its own copy of the answer, which
  // matters because applyRange narrows the body and changes the status in place.
  _state->routes[std::move(path)] = [answer = std::move(answer)](const ReceivedRequest&) {
    return answer;
  };
}

void LoopbackHttpServer::answer(std::string path, Handler handler) {
  // The handler is called with a reference into the list of requests, which may move when the next
  // one arrives, so it must copy whatever it wants to keep.
  _state->routes[std::move(path)] = std::move(handler);
}

void LoopbackHttpServer::serveFile(std::string path, Bytes content, std::string contentType) {
  answer(std::move(path), ScriptedAnswer{.headers = {{"Content-Type", std::move(contentType)}},
                                         .body = std::move(content),
                                         .ranges = true});
}

void LoopbackHttpServer::redirect(std::string path, std::string location, int status) {
  answer(std::move(path), ScriptedAnswer{.status = status, .headers = {{"Location", location}}});
}

void LoopbackHttpServer::stopListening() {
  _state->stopListening();
}

void LoopbackHttpServer::listen() {
  _state->listen();
}

void LoopbackHttpServer::refuseConnectionsFor(Duration span) {
  _state->stopListening();
  // The plain pointer is enough, as the destructor cancels this timer. Listening again uses the
  // same port as before.
  _state->later(span, [state = _state.get()] {
    try {
      state->listen();
    } catch (const std::exception& error) {
      // Another process may have taken the port in the meantime. The failure is printed because an
      // exception here would leave through the main loop, and the server then stays closed.
      printDiagnostic(error.what());
    }
  });
}

const std::vector<ReceivedRequest>& LoopbackHttpServer::requests() const {
  // This is the live list, not a snapshot: it grows as the loop turns, so element references and
  // iterators should not be kept across that.
  return _state->requests;
}

std::size_t LoopbackHttpServer::completedAnswers() const {
  return _state->completed;
}

std::size_t LoopbackHttpServer::abandonedAnswers() const {
  return _state->abandoned;
}

}  // namespace hv::test

#include "server/companion/companion_page.h"

#include <map>

#include "server/companion/companion_error.h"
#include "server/companion/page_document.h"
#include "server/companion/same_secret.h"

namespace hv::companion {

namespace {

// What the page sends back for one request.
struct Answer {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::string location;
};

Answer refused(int status, std::string why) {
  return {status, "text/plain; charset=utf-8", std::move(why) + "\n", {}};
}

Answer json(const nlohmann::ordered_json& value, int status = 200) {
  return {status, "application/json", value.dump(), {}};
}

void send(SoupServerMessage* message, const Answer& answer) {
  auto* headers = soup_server_message_get_response_headers(message);
  // Never framed (no clicks tricked through another site), never kept, never sniffed, and
  // nothing but its own script and requests.
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
                               "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
                               "base-uri 'none'");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Not "no-referrer": browsers then send the page's own forms with the Origin "null".
  soup_message_headers_replace(headers, "Referrer-Policy", "same-origin");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (!answer.location.empty())
    soup_message_headers_replace(headers, "Location", answer.location.c_str());
  soup_server_message_set_status(message, static_cast<guint>(answer.status), nullptr);
  soup_server_message_set_response(message, answer.contentType.c_str(), SOUP_MEMORY_COPY,
                                   answer.body.data(), answer.body.size());
}

std::string header(SoupServerMessage* message, const char* name) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
  return value ? value : "";
}

// The fields of a form sent as application/x-www-form-urlencoded.
std::map<std::string, std::string> formOf(SoupServerMessage* message) {
  std::map<std::string, std::string> fields;
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  GHashTable* decoded = soup_form_decode(text.c_str());
  GHashTableIter each;
  gpointer key = nullptr, value = nullptr;
  g_hash_table_iter_init(&each, decoded);
  while (g_hash_table_iter_next(&each, &key, &value))
    fields.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
  g_hash_table_unref(decoded);
  return fields;
}

}  // namespace

/// A request whose answer comes later: held, and let go quietly when its client leaves
/// first.
class PausedMessage {
 public:
  explicit PausedMessage(SoupServerMessage* message)
      : _message(SOUP_SERVER_MESSAGE(g_object_ref(message))) {
    soup_server_message_pause(_message);
    _disconnected = g_signal_connect(_message, "disconnected", G_CALLBACK(onDisconnected), this);
  }
  ~PausedMessage() {
    if (_disconnected) g_signal_handler_disconnect(_message, _disconnected);
    g_object_unref(_message);
  }
  PausedMessage(const PausedMessage&) = delete;
  PausedMessage& operator=(const PausedMessage&) = delete;

  void answer(const Answer& answer) {
    if (_gone) return;
    send(_message, answer);
    soup_server_message_unpause(_message);
  }

 private:
  static void onDisconnected(SoupServerMessage*, gpointer self) {
    static_cast<PausedMessage*>(self)->_gone = true;
  }

  SoupServerMessage* _message;
  gulong _disconnected = 0;
  bool _gone = false;
};

CompanionPage::CompanionPage(PageHandler& handler, std::string token, std::string commandSecret)
    : _handler(handler),
      _token(std::move(token)),
      _commandSecret(std::move(commandSecret)),
      _server(soup_server_new("server-header", "harmovia-server", nullptr)) {
  soup_server_add_handler(_server, nullptr, onRequest, this, nullptr);
}

CompanionPage::~CompanionPage() {
  // Answers still being made let go of their messages while the server is still there.
  _answering.cancelAll();
  soup_server_disconnect(_server);
  g_object_unref(_server);
}

void CompanionPage::listen(int port) {
  GError* error = nullptr;
  // Loopback only: the page is for the person at this computer.
  if (!soup_server_listen_local(_server, static_cast<guint>(port), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                &error)) {
    const std::string why = error->message;
    g_error_free(error);
    throw CompanionError("Harmovia Server can’t open its page on port " + std::to_string(port) +
                         " (" + why + "). Is it already running? Choose another port with --port.");
  }
  GSList* uris = soup_server_get_uris(_server);
  _port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  _host = "127.0.0.1:" + std::to_string(_port);
}

void CompanionPage::onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                              GHashTable*, gpointer self) {
  static_cast<CompanionPage*>(self)->_handle(message, path);
}

void CompanionPage::_handle(SoupServerMessage* message, std::string_view path) {
  if (!_peers.mayUse(soup_server_message_get_local_address(message),
                     soup_server_message_get_remote_address(message)))
    return send(message, refused(403, LocalPeer::kRefused));
  // A name that another site made point at this address still names that site.
  if (header(message, "Host") != _host)
    return send(message, refused(403, "This page answers only at 127.0.0.1."));
  const std::string_view method = soup_server_message_get_method(message);
  if (method == "GET") {
    if (path == "/")
      return send(message,
                  {200, "text/html; charset=utf-8", renderPage(_handler.pageState(), _token), {}});
    if (path == "/page.js")
      return send(message, {200, "text/javascript; charset=utf-8", std::string(pageScript()), {}});
    if (path == "/api/state") return send(message, json(stateJson(_handler.pageState())));
    return send(message, refused(404, "There is no such page."));
  }
  if (method != "POST") return send(message, refused(405, "This page takes GET and POST only."));

  auto form = formOf(message);
  const std::string token =
      form.contains("token") ? form["token"] : header(message, "X-Harmovia-Token");
  if (const std::string why = _refusal(message, token); !why.empty())
    return send(message, refused(403, why));
  if (path == "/pairing-code" || path == "/api/pairing-code")
    return _answering.spawn(
        _showCode(std::make_unique<PausedMessage>(message), path == "/api/pairing-code"),
        "showing a pairing code");
  if (path == "/devices/remove")
    return _answering.spawn(_remove(std::make_unique<PausedMessage>(message), form["key"]),
                            "removing a device");
  send(message, refused(404, "There is no such page."));
}

std::string CompanionPage::_refusal(SoupServerMessage* message, std::string_view token) const {
  const std::string origin = header(message, "Origin");
  if (!origin.empty() && origin != "http://" + _host)
    return "Refused: this form was sent from another site.";
  if (!sameSecret(token, _token) && !sameSecret(token, _commandSecret))
    return "Refused: reload the page and try again.";
  return {};
}

Task<void> CompanionPage::_showCode(std::unique_ptr<PausedMessage> message, bool asJson) {
  PairingNotice notice;
  try {
    notice.code = co_await _handler.showPairingCode();
  } catch (const std::exception& error) {
    notice.error = error.what();
  }
  if (!asJson) {
    message->answer(
        {200, "text/html; charset=utf-8", renderPage(_handler.pageState(), _token, notice), {}});
  } else if (notice.code) {
    message->answer(json({{"code", notice.code->grouped}, {"minutes", notice.code->minutesLeft}}));
  } else {
    message->answer(json({{"error", notice.error}}, 502));
  }
}

Task<void> CompanionPage::_remove(std::unique_ptr<PausedMessage> message, std::string key) {
  std::string failure;
  try {
    co_await _handler.removeDevice(std::move(key));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Back to the page, so a reload does not send the form again.
  message->answer(failure.empty() ? Answer{303, "text/plain; charset=utf-8", "", "/"}
                                  : refused(500, failure));
}

}  // namespace hv::companion

#include "server/companion/companion_page.h"

#include <arpa/inet.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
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
  // Sent as the Location header only when not empty; used by the 303 redirect.
  std::string location;
};

Answer refused(int status, std::string why) {
  return {status, "text/plain; charset=utf-8", std::move(why) + "\n", {}};
}

Answer json(const nlohmann::ordered_json& value, int status = 200) {
  return {status, "application/json", value.dump(), {}};
}

// Never framed (no clicks tricked through another site), never kept, never sniffed, and
// nothing but its own script and requests.
http::HttpAnswer withPageHeaders(const Answer& answer) {
  http::HttpAnswer sent{answer.status, answer.contentType, answer.body, {}};
  sent.headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
       "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      // Not "no-referrer": browsers then send the page's own forms with the Origin "null".
      {"Referrer-Policy", "same-origin"},
      {"Cache-Control", "no-store"}};
  if (!answer.location.empty()) sent.headers.emplace_back("Location", answer.location);
  return sent;
}

// The page's forms are a few short fields.
constexpr std::size_t kLargestForm = 64 * 1024;

// One person's browser and the pair command need few connections; a local program that
// opens more must not take the descriptors the rest of the companion needs.
constexpr std::size_t kMostConnections = 256;

http::HttpLimits withFormLimit(http::HttpLimits limits) {
  limits.largestBody = kLargestForm;
  limits.connections = std::min(limits.connections, kMostConnections);
  return limits;
}

// The fields of a form sent as application/x-www-form-urlencoded.
std::map<std::string, std::string> formOf(const std::string& text) {
  std::map<std::string, std::string> fields;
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

CompanionPage::CompanionPage(PageHandler& handler, std::string token, std::string commandSecret,
                             http::HttpLimits limits)
    : _handler(handler),
      _token(std::move(token)),
      _commandSecret(std::move(commandSecret)),
      _server(
          "harmovia-server",
          [this](const http::HttpRequest& request, http::HttpReply reply) {
            _handle(request, reply);
          },
          withFormLimit(limits),
          [](const http::HttpRequest& request) {
            const std::string length = request.header("Content-Length");
            std::optional<http::HttpAnswer> refusal;
            if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kLargestForm)
              refusal = withPageHeaders(refused(413, "That form is too large."));
            return refusal;
          }) {}

CompanionPage::~CompanionPage() {
  // Answers still being made end before the server goes.
  _answering.cancelAll();
}

void CompanionPage::listen(int port) {
  // Loopback only: the page is for the person at this computer.
  try {
    _server.listen("127.0.0.1", port);
  } catch (const std::runtime_error& error) {
    throw CompanionError("Harmovia Server can’t open its page on port " + std::to_string(port) +
                         " (" + error.what() +
                         "). Is it already running? Choose another port with --port.");
  }
  _port = _server.port();
  _host = "127.0.0.1:" + std::to_string(_port);
  _address.sin_family = AF_INET;
  _address.sin_port = htons(static_cast<uint16_t>(_port));
  _address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

void CompanionPage::_handle(const http::HttpRequest& request, const http::HttpReply& reply) {
  const auto send = [&](const Answer& answer) { reply.send(withPageHeaders(answer)); };
  if (!_peers.mayUse(reinterpret_cast<const sockaddr&>(_address),
                     reinterpret_cast<const sockaddr&>(request.peer)))
    return send(refused(403, LocalPeer::kRefused));
  // A name that another site made point at this address still names that site.
  if (request.header("Host") != _host)
    return send(refused(403, "This page answers only at 127.0.0.1."));
  const std::string_view path = request.path;
  if (request.method == "GET") {
    if (path == "/")
      return send({200, "text/html; charset=utf-8", renderPage(_handler.pageState(), _token), {}});
    if (path == "/page.js")
      return send({200, "text/javascript; charset=utf-8", std::string(pageScript()), {}});
    if (path == "/api/state") return send(json(stateJson(_handler.pageState())));
    return send(refused(404, "There is no such page."));
  }
  if (request.method != "POST") return send(refused(405, "This page takes GET and POST only."));

  auto form = formOf(request.body);
  const std::string token =
      form.contains("token") ? form["token"] : request.header("X-Harmovia-Token");
  if (const std::string why = _refusal(request, token); !why.empty())
    return send(refused(403, why));
  if (path == "/pairing-code" || path == "/api/pairing-code")
    return _answering.spawn(_showCode(reply, path == "/api/pairing-code"),
                            "showing a pairing code");
  if (path == "/devices/remove")
    return _answering.spawn(_remove(reply, form["key"]), "removing a device");
  send(refused(404, "There is no such page."));
}

std::string CompanionPage::_refusal(const http::HttpRequest& request,
                                    std::string_view token) const {
  const std::string origin = request.header("Origin");
  if (!origin.empty() && origin != "http://" + _host)
    return "Refused: this form was sent from another site.";
  if (!sameSecret(token, _token) && !sameSecret(token, _commandSecret))
    return "Refused: reload the page and try again.";
  return {};
}

Task<void> CompanionPage::_showCode(http::HttpReply reply, bool asJson) {
  PairingNotice notice;
  try {
    notice.code = co_await _handler.showPairingCode();
  } catch (const std::exception& error) {
    notice.error = error.what();
  }
  if (!asJson) {
    reply.send(withPageHeaders(
        {200, "text/html; charset=utf-8", renderPage(_handler.pageState(), _token, notice), {}}));
  } else if (notice.code) {
    reply.send(withPageHeaders(
        json({{"code", notice.code->grouped}, {"minutes", notice.code->minutesLeft}})));
  } else {
    reply.send(withPageHeaders(json({{"error", notice.error}}, 502)));
  }
}

Task<void> CompanionPage::_remove(http::HttpReply reply, std::string key) {
  std::string failure;
  try {
    co_await _handler.removeDevice(std::move(key));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Back to the page, so a reload does not send the form again.
  reply.send(withPageHeaders(failure.empty() ? Answer{303, "text/plain; charset=utf-8", "", "/"}
                                             : refused(500, failure)));
}

}  // namespace hv::companion

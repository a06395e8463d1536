#include "app/platform/soup/soup_http_client.h"

#include <utility>

#include "app/platform/gio/gio_call.h"
#include "app/platform/soup/input_stream_source.h"

namespace hv::platform {

namespace {

// A music player keeps a few streams open to one host (playing, prefetching) while it asks
// the same host for covers and lists; libsoup's default of two per host would queue those.
constexpr int kMaxConnectionsPerHost = 8;
constexpr int kMaxConnections = 32;

HttpError::Kind kindOf(const GError& error) {
  if (error.domain == G_TLS_ERROR) return HttpError::Kind::tls;
  if (error.domain == G_RESOLVER_ERROR) return HttpError::Kind::connection;
  if (error.domain != G_IO_ERROR) return HttpError::Kind::other;
  switch (error.code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_BROKEN_PIPE:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PROXY_FAILED:
      return HttpError::Kind::connection;
    default:
      return HttpError::Kind::other;
  }
}

// GIO words a socket failure as "Could not connect to HOST: Connection refused"; the
// system's own part is what follows the last ": ".
std::string systemReason(const std::string& message) {
  const auto colon = message.rfind(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

std::exception_ptr toHttpError(const GError& error) {
  const std::string message = errorMessage(&error);
  const HttpError::Kind kind = kindOf(error);
  const bool refused = error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CONNECTION_REFUSED;
  return std::make_exception_ptr(HttpError(
      message, kind, kind == HttpError::Kind::connection ? systemReason(message) : std::string(),
      refused));
}

using SendCall = GioCall<GObjectPtr<GInputStream>>;

}  // namespace

SoupHttpClient::SoupHttpClient()
    // No user agent on the session, which would replace a request's own: each message gets
    // `_userAgent` unless its request names one (makeMessage).
    : _session(soup_session_new_with_options(
          // Time limits are per request (see HttpRequest); none from the session.
          "timeout", 0u, "max-conns-per-host", kMaxConnectionsPerHost, "max-conns", kMaxConnections,
          nullptr)) {}

// Requests still running end with a cancelled error; their callbacks own their state.
SoupHttpClient::~SoupHttpClient() {
  soup_session_abort(_session.get());
}

void SoupHttpClient::setUserAgent(std::string userAgent) {
  _userAgent = std::move(userAgent);
}

GObjectPtr<SoupMessage> SoupHttpClient::makeMessage(const HttpRequest& request) const {
  GObjectPtr<SoupMessage> message(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!message) throw HttpError("Not a usable address: " + request.url);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!findHeader(request.headers, "User-Agent"))
    soup_message_headers_replace(headers, "User-Agent", _userAgent.c_str());
  if (request.body) {
    GBytesPtr body(g_bytes_new(request.body->data(), request.body->size()));
    soup_message_set_request_body_from_bytes(
        message.get(), request.contentType.empty() ? nullptr : request.contentType.c_str(),
        body.get());
  }
  if (!request.followRedirects) soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  return message;
}

Task<HttpResponse> SoupHttpClient::send(HttpRequest request) {
  GObjectPtr<SoupMessage> message = makeMessage(request);
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  auto call = SendCall::make(cancellable);
  soup_session_send_async(_session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(),
                          onSent, call->userData());
  GObjectPtr<GInputStream> body = co_await awaitGioCall(call, request.timeout);

  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(message.get()));
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    response.headers.emplace_back(name, value);
  GCharPtr url(g_uri_to_string(soup_message_get_uri(message.get())));
  response.url = url ? url.get() : request.url;
  response.body = ByteStream(std::make_shared<InputStreamSource>(
      std::move(body), std::move(cancellable), request.readTimeout, toHttpError));
  co_return response;
}

void SoupHttpClient::onSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = SendCall::fromUserData(data);
  GError* rawError = nullptr;
  GObjectPtr<GInputStream> body(soup_session_send_finish(SOUP_SESSION(source), result, &rawError));
  GErrorPtr error(rawError);
  // After a time limit the body is dropped here, unread, which closes its connection.
  if (error)
    call->result.fail(toHttpError(*error));
  else
    call->result.complete(std::move(body));
}

}  // namespace hv::platform

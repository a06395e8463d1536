// The HTTP client of the desktop: libsoup 3.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/http_client.h"

namespace hv::platform {

/// HTTP and HTTPS on one libsoup session: connections are kept and reused, TLS is checked
/// against the system's certificate authorities, and the only time limits are the ones each
/// request asks for. Dropping a pending `send` or the response's body cancels the transfer.
/// Destroying the client cancels whatever it still has running, bodies included. Loop
/// thread only.
class SoupHttpClient final : public HttpClient {
 public:
  static constexpr const char* kDefaultUserAgent = "Harmovia/1.0";

  SoupHttpClient();
  ~SoupHttpClient() override;
  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;

  /// Raises `HttpError` when the request cannot be made or no answer comes, `TimeoutError`
  /// when the status and headers take longer than `request.timeout`.
  Task<HttpResponse> send(HttpRequest request) override;

  /// The full text of the User-Agent header of every later request that does not name its
  /// own in `HttpRequest::headers`.
  void setUserAgent(std::string userAgent);
  const std::string& userAgent() const noexcept { return _userAgent; }

 private:
  GObjectPtr<SoupMessage> makeMessage(const HttpRequest& request) const;
  static void onSent(GObject* source, GAsyncResult* result, gpointer data);

  GObjectPtr<SoupSession> _session;
  std::string _userAgent = kDefaultUserAgent;
};

}  // namespace hv::platform

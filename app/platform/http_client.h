// The HTTP client: GET, HEAD and POST with headers, time limits and streamed bodies.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"

namespace hv::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// The first header called `name` (compared without case), if any.
inline std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [&](char a, char b) { return lower(a) == lower(b); }))
      return value;
  }
  return std::nullopt;
}

/// What to send. An aggregate: in a coroutine, name it before awaiting `send` (the awaiting
/// rule in app/async/task.h).
struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::optional<Bytes> body{};
  std::string contentType{};
  /// Limit for the answer's status line and headers to arrive.
  Duration timeout = std::chrono::seconds(30);
  /// Limit for each later read of the body to bring data; none means no limit.
  std::optional<Duration> readTimeout{};
  bool followRedirects = true;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers{};
  /// Where the answer came from, after any redirects followed.
  std::string url{};
  ByteStream body{};

  /// The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

/// A request that could not be completed: no connection, a TLS failure, a broken answer.
/// Time limits raise `TimeoutError` instead. HTTP error statuses are answers, not errors.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    /// The host could not be found or reached, or the connection broke.
    connection,
    /// The secure connection could not be set up (handshake, certificate).
    tls,
    other,
  };

  explicit HttpError(const std::string& message, Kind failure = Kind::other, std::string why = {},
                     bool refusedByHost = false)
      : std::runtime_error(message),
        kind(failure),
        reason(std::move(why)),
        refused(refusedByHost) {}

  Kind kind;
  /// For connection failures, the system's own words ("Connection refused"); else empty.
  std::string reason;
  /// The host answered and refused the connection: it is there, nothing listens on the
  /// port. Unlike a time-out or an unreachable network, this proves the way to it works.
  bool refused;
};

/// Sends HTTP and HTTPS requests, TLS verified. Dropping the response's body stream cancels
/// the transfer. Loop thread only.
class HttpClient {
 public:
  static constexpr const char* kFacility = "http-client";
  virtual ~HttpClient() = default;
  /// Completes when the status and headers are in; the body streams after.
  virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

/// Opens a TCP connection to see whether a host answers.
class TcpConnector {
 public:
  static constexpr const char* kFacility = "tcp-connect";
  virtual ~TcpConnector() = default;
  /// Completes when connected (and closes at once); raises `HttpError` with the system's
  /// message when the host cannot be reached, `TimeoutError` after `limit`.
  virtual Task<void> connect(std::string host, int port, Duration limit) = 0;
};

}  // namespace hv::platform

// The HTTP client: GET, HEAD and POST with headers, time limits and streamed bodies.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"

namespace hv::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<Bytes> body;
  std::string contentType;
  /// Limit for the answer's status line and headers to arrive.
  Duration timeout = std::chrono::seconds(30);
  /// Limit for each later read of the body to bring data; none means no limit.
  std::optional<Duration> readTimeout;
  bool followRedirects = true;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  /// Where the answer came from, after any redirects followed.
  std::string url;
  ByteStream body;

  /// The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

/// A request that could not be completed: no connection, a TLS failure, a broken answer.
/// Time limits raise `TimeoutError` instead. HTTP error statuses are answers, not errors.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  /// Completes when connected (and closes at once); raises on failure or `TimeoutError`.
  virtual Task<void> connect(std::string host, int port, Duration limit) = 0;
};

}  // namespace hv::platform

// One HTTP request as a handler sees it, and the way its answer goes back.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::http {

/// A request whose head and body were read whole.
struct HttpRequest {
  std::string method;
  /// The path without the query.
  std::string path;
  /// In the order they came; names as the client wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// The address and port the connection came from.
  sockaddr_storage peer{};

  /// The first value of the header `name` (compared without letter case), or empty text.
  std::string header(std::string_view name) const;
  /// The peer as "address:port" ("[address]:port" for IPv6).
  std::string peerText() const;
};

struct HttpAnswer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpServer;
struct HeldExchange;

/// The way back to one request's client. A handler answers at once or keeps this and
/// answers later; an answer to a client that left is dropped. Copies share one request.
/// Loop thread only.
class HttpReply {
 public:
  /// Sends the answer; only the first call counts.
  void send(HttpAnswer answer) const;
  /// True once the client left before its answer, or the server was destroyed.
  bool gone() const;
  /// Called once, on the loop, when the client leaves before its answer; replaces an
  /// earlier call's function.
  void onGone(std::function<void()> gone) const;

 private:
  friend class HttpServer;
  explicit HttpReply(std::shared_ptr<HeldExchange> exchange) : _exchange(std::move(exchange)) {}
  std::shared_ptr<HeldExchange> _exchange;
};

}  // namespace hv::http

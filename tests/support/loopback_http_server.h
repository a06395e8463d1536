// An HTTP server on loopback that tests script path by path.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/platform/http_client.h"

namespace hv::test {

using platform::HttpHeaders;

/// A wait that outlasts any test.
inline constexpr Duration kForever = std::chrono::hours(24);

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

/// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string query;
  HttpHeaders headers;
  Bytes body;

  /// The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

/// How the server answers a path.
struct ScriptedAnswer {
  int status = 200;
  HttpHeaders headers{};
  Bytes body{};
  /// Answer Range requests on `body` as a file: 206 with Content-Range, 416 when the range
  /// lies outside. Without it a Range header is ignored and the whole body comes back.
  bool ranges = false;
  /// Hold the status line and headers this long; `kForever` never answers.
  Duration headDelay{};
  /// Send this many bytes of the body, then hold the rest for `stallFor` (`kForever`: until
  /// the server goes). Content-Length announces the whole body.
  std::optional<std::size_t> stallAfter{};
  Duration stallFor = kForever;
  /// With `stallAfter`: announce no length (send the body in chunks), as a stream does.
  bool withoutLength = false;
  /// Send this many bytes of the announced body, then close the connection.
  std::optional<std::size_t> cutAfter{};
};

/// An in-process HTTP (or HTTPS) server on 127.0.0.1, on a port the system picks. It runs
/// on the default GLib main context, so tests must iterate it (tests/support/loop.h).
/// Paths without a script get 404. Records every request it receives.
class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedAnswer(const ReceivedRequest&)>;

  /// Serves plain HTTP, or HTTPS with `tlsPem` (a certificate and its private key).
  explicit LoopbackHttpServer(const std::string& tlsPem = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const;
  /// "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "/") const;

  /// Answers `path` (exact, without the query) the same way each time.
  void answer(std::string path, ScriptedAnswer answer);
  /// Answers `path` with what `handler` makes of each request.
  void answer(std::string path, Handler handler);
  /// Serves `content` as a file with Range support.
  void serveFile(std::string path, Bytes content,
                 std::string contentType = "application/octet-stream");
  /// Redirects `path` to `location` (a path or a full URL).
  void redirect(std::string path, std::string location, int status = 302);

  /// Goes away as a restarting server would: open connections close (their answers are
  /// neither completed nor abandoned) and new ones are refused.
  void stopListening();
  /// Listens again, on the same port.
  void listen();
  /// Refuses connections for `span`, then listens again.
  void refuseConnectionsFor(Duration span);

  const std::vector<ReceivedRequest>& requests() const;
  /// Answers whose body was sent in full.
  std::size_t completedAnswers() const;
  /// Answers that ended before their body was all sent: the client went away.
  std::size_t abandonedAnswers() const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace hv::test

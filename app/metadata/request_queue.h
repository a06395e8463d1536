// The metadata lookup's HTTP requests: one GET with a time limit for the whole answer, and
// the serial queues that keep the pauses each public service asks for.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/completer.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/http_client.h"

namespace hv {

/// An answer read whole. The body is read only with status 200.
struct FetchedAnswer {
  int status = 0;
  /// The "content-type" header, none when the answer had none.
  std::optional<std::string> contentType{};
  Bytes body{};
  /// The body was longer than the reader's limit and was dropped.
  bool bodyTooLarge = false;

  /// The body as text (JSON bodies are UTF-8).
  std::string text() const { return std::string(body.begin(), body.end()); }
};

/// GETs `url` with `headers` and reads a 200 answer's body up to `bodyLimit`, all within
/// `limit`. Raises `TimeoutError` past the limit and the client's errors when no answer comes.
Task<FetchedAnswer> fetchWhole(platform::HttpClient& http, std::string url,
                               platform::HttpHeaders headers, Duration limit,
                               std::size_t bodyLimit);

/// Runs one request at a time, in the order they were asked for: a request starts once the
/// one before it has ended (answered or failed) and `pause` has passed after that. Each
/// request is allowed `limit`. On the current scheduler; loop thread only.
class RequestQueue {
 public:
  /// Bodies longer than this are dropped.
  static constexpr std::size_t kBodyLimit = 8u << 20;

  RequestQueue(platform::HttpClient& http, platform::HttpHeaders headers, Duration limit,
               Duration pause);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  /// Waits for this request's turn, then GETs `url`. A caller that gives up while waiting
  /// leaves the line; one that gives up during its request ends it, and the pause follows.
  Task<FetchedAnswer> get(std::string url);

  Duration pause() const { return _pause; }
  Duration limit() const { return _limit; }

 private:
  struct Waiter {
    Completer<void> turn;
  };
  struct Slot;

  void _release();
  void _passOn();

  platform::HttpClient& _http;
  platform::HttpHeaders _headers;
  Duration _limit;
  Duration _pause;
  /// A request runs, or the pause after one.
  bool _busy = false;
  std::deque<std::shared_ptr<Waiter>> _waiting;
  TimerHandle _pauseTimer;
};

}  // namespace hv

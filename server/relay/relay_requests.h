// The relay's requests as they come off any transport: paths, methods, sizes and long polls.
#pragma once

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/scheduler.h"
#include "server/http/http_exchange.h"
#include "server/relay/relay_service.h"

namespace hv::relay {

/// The way back to one request's client: the HTTP server's reply in the running relay, an
/// in-process client's own in tests. Copies share one request.
struct RelayExchange {
  /// Sends the answer; only the first call counts.
  std::function<void(http::HttpAnswer)> send;
  /// Sets what runs once when the client leaves before its answer (nothing: no longer
  /// told); replaces an earlier function.
  std::function<void(std::function<void()>)> onGone;
};

/// Answers POST base + "/" + path + ".php" for the service's paths and holds a computer's
/// empty mailbox poll until mail comes (from this process at once, from others within a
/// second, read off a tick on the scheduler), its wait ends or its client leaves. Prints
/// one line through `log` per refused request. Loop thread only.
class RelayRequests {
 public:
  using Log = std::function<void(std::string_view)>;
  /// How often held polls look for mail other processes left, and see whether their wait ended.
  static constexpr Duration kTick = std::chrono::seconds(1);
  static constexpr Duration kPruneEvery = std::chrono::seconds(60);
  /// Bodies up to this size are read even when over the relay's limit, so the client gets
  /// the refusal; larger ones are refused before they are read. Twice the largest the relay
  /// takes: every connection may hold this much while its body comes, so many slow clients
  /// cost what they would cost sending real requests.
  static constexpr std::size_t kLargestBodyRead = 2 * RelayService::kLargestBody;

  RelayRequests(RelayService& service, std::string basePath, Log log,
                Scheduler& scheduler = currentScheduler());
  ~RelayRequests();
  RelayRequests(const RelayRequests&) = delete;
  RelayRequests& operator=(const RelayRequests&) = delete;

  /// Sees a request before its body is read (`body` empty): the refusal of a body announced
  /// far over the limit or not announced at all, else none.
  std::optional<http::HttpAnswer> checkHead(const http::HttpRequest& request);
  /// Answers the request whose head and body were read, now or (a held poll) later.
  void handle(const http::HttpRequest& request, RelayExchange exchange);
  /// Polls held now.
  std::size_t heldPolls() const;

 private:
  struct Waiter {
    RelayExchange exchange;
    std::string key;
    TimePoint deadline;
  };

  void _tick();
  http::HttpAnswer _answer(const RelayReply& reply, std::string_view path);
  /// Answers the polls held for `key`, or (none) those whose wait ended or whose mail came.
  void _wakeWaiters(const std::string* key);

  RelayService& _service;
  std::string _basePath;
  Log _log;
  Scheduler& _scheduler;
  std::list<Waiter> _waiters;
  std::optional<TimePoint> _lastPrune;
  // Last, so the tick stops before the members it reads go.
  TimerHandle _ticking;
};

}  // namespace hv::relay

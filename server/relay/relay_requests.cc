#include "server/relay/relay_requests.h"

#include <cstdlib>

#include "app/async/callback_edge.h"
#include "app/async/loop_thread.h"

namespace hv::relay {

RelayRequests::RelayRequests(RelayService& service, std::string basePath, Log log,
                             Scheduler& scheduler)
    : _service(service),
      _basePath(std::move(basePath)),
      _log(std::move(log)),
      _scheduler(scheduler) {
  assertOnLoopThread();
  while (!_basePath.empty() && _basePath.back() == '/') _basePath.pop_back();
  _service.onMail = [this](const std::string& key) { _wakeWaiters(&key); };
  _ticking =
      _scheduler.every(kTick, [this] { atCallbackEdge("the relay's tick", [this] { _tick(); }); });
}

RelayRequests::~RelayRequests() {
  _service.onMail = nullptr;
  for (auto& waiter : _waiters) waiter.exchange.onGone(nullptr);
}

std::optional<http::HttpAnswer> RelayRequests::checkHead(const http::HttpRequest& request) {
  assertOnLoopThread();
  // A body a little over the limit is read and refused with an answer the client reads;
  // one announced far over it, or not announced at all (chunked, it could grow without
  // end), is refused unread.
  const char* refusal = nullptr;
  if (!request.header("Transfer-Encoding").empty())
    refusal = "length_required";
  else if (const std::string length = request.header("Content-Length");
           !length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kLargestBodyRead)
    refusal = "too_large";
  if (!refusal) return std::nullopt;
  return _answer(RelayService::refusal(400, refusal), request.path);
}

void RelayRequests::handle(const http::HttpRequest& request, RelayExchange exchange) {
  assertOnLoopThread();
  std::string_view full(request.path);
  std::string_view relayPath;
  if (full.size() > _basePath.size() + 5 && full.starts_with(_basePath) &&
      full[_basePath.size()] == '/' && full.ends_with(".php"))
    relayPath = full.substr(_basePath.size() + 1, full.size() - _basePath.size() - 1 - 4);
  if (relayPath.empty())
    return exchange.send(_answer(RelayService::refusal(404, "unknown_path"), full));
  if (request.method != "POST")
    return exchange.send(_answer(RelayService::refusal(405, "wrong_method"), relayPath));
  RelayReply answer;
  try {
    answer = _service.handle(relayPath, request.body);
  } catch (const std::exception& error) {
    // A fault of ours in one request fails that request, answered, rather than leaving its
    // client to wait out the connection's time limit.
    _log("Failed on " + std::string(relayPath) + ": " + error.what());
    answer = RelayService::refusal(503, "unavailable");
  }
  if (!answer.waitForMailOf) return exchange.send(_answer(answer, relayPath));
  // A computer polls one at a time: an older poll still held is one it gave up (it
  // restarted, or its network changed) while its socket stayed open. It is answered now,
  // empty, so the next mail cannot be handed to a poll nobody reads.
  _wakeWaiters(&*answer.waitForMailOf);
  auto waiter = _waiters.insert(_waiters.end(),
                                {exchange, *answer.waitForMailOf,
                                 _scheduler.now() + std::chrono::seconds(answer.waitSeconds)});
  // A poll whose client left takes no mail with it.
  exchange.onGone([this, waiter] {
    atCallbackEdge("a held poll's client leaving", [&] { _waiters.erase(waiter); });
  });
}

std::size_t RelayRequests::heldPolls() const {
  assertOnLoopThread();
  return _waiters.size();
}

http::HttpAnswer RelayRequests::_answer(const RelayReply& reply, std::string_view path) {
  if (!reply.refusal.empty())
    _log("Refused " + std::string(path) + " (" + std::to_string(reply.status) +
         "): " + reply.refusal);
  return {reply.status, "application/json", reply.body.dump(), {}};
}

void RelayRequests::_wakeWaiters(const std::string* key) {
  const TimePoint now = _scheduler.now();
  for (auto it = _waiters.begin(); it != _waiters.end();) {
    const bool due = key ? it->key == *key : (it->deadline <= now || _service.hasMail(it->key));
    if (!due) {
      ++it;
      continue;
    }
    Waiter waiter = *it;
    it = _waiters.erase(it);
    waiter.exchange.onGone(nullptr);
    waiter.exchange.send(_answer(_service.collectMail(waiter.key), "signal/poll"));
  }
}

void RelayRequests::_tick() {
  // Mail left by another relay process on the same store shows up here.
  _wakeWaiters(nullptr);
  const TimePoint now = _scheduler.now();
  if (!_lastPrune || now - *_lastPrune >= kPruneEvery) {
    _lastPrune = now;
    _service.prune();
  }
}

}  // namespace hv::relay

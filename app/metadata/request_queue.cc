/*
 * Sends GET requests one at a time with a pause after each. A caller of get takes a free queue or
 * waits in line, and its Slot gives the turn back however the call ends. _release then starts the
 * pause, after which _passOn wakes the next waiter or frees the queue.
 */
#include "app/metadata/request_queue.h"

#include <stdexcept>

#include "app/async/timers.h"

namespace hv {
namespace {

Task<FetchedAnswer> fetchAnswer(platform::HttpClient& http, std::string url,
                                platform::HttpHeaders headers, std::size_t bodyLimit) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  auto response = co_await http.send(std::move(request));
  FetchedAnswer answer;
  answer.status = response.status;
  answer.contentType = response.header("content-type");
  if (response.status != 200) co_return answer;
  try {
    answer.body = co_await response.body.readAll(bodyLimit);
  } catch (const std::length_error&) {
    answer.body.clear();
    // Not raised as an error: the answer keeps status 200, with an empty body and this flag.
    answer.bodyTooLarge = true;
  }
  co_return answer;
}

}  // namespace

Task<FetchedAnswer> fetchWhole(platform::HttpClient& http, std::string url,
                               platform::HttpHeaders headers, Duration limit,
                               std::size_t bodyLimit) {
  auto work = fetchAnswer(http, std::move(url), std::move(headers), bodyLimit);
  co_return co_await withTimeout(std::move(work), limit);
}

// Holds the caller's place: in the line while it waits, the queue itself once its turn came.
struct RequestQueue::Slot {
  RequestQueue& queue;
  std::shared_ptr<Waiter> waiter{};
  bool holding = false;

  ~Slot() {
    // A turn handed over just before the caller gave up must still be passed on.
    if (holding || (waiter && waiter->turn.isCompleted())) {
      queue._release();
    } else if (waiter) {
      // No request was made for this waiter, so it leaves the line without a pause.
      std::erase(queue._waiting, waiter);
    }
  }
};

RequestQueue::RequestQueue(platform::HttpClient& http, platform::HttpHeaders headers,
                           Duration limit, Duration pause)
    : _http(http), _headers(std::move(headers)), _limit(limit), _pause(pause) {}

RequestQueue::~RequestQueue() = default;

Task<FetchedAnswer> RequestQueue::get(std::string url) {
  Slot slot{*this};
  if (_busy) {
    slot.waiter = std::make_shared<Waiter>();
    _waiting.push_back(slot.waiter);
    co_await slot.waiter->turn;
  } else {
    _busy = true;
  }
  slot.holding = true;
  // The slot goes only after the body is read. With a pause of 1100 ms, a request that took 400 ms
  // lets the next start about 1500 ms after its own start.
  co_return co_await fetchWhole(_http, std::move(url), _headers, _limit, kBodyLimit);
}

void RequestQueue::_release() {
  _pauseTimer = currentScheduler().after(_pause, [this] {
    _pauseTimer = {};
    _passOn();
  });
}

void RequestQueue::_passOn() {
  if (_waiting.empty()) {
    _busy = false;
    return;
  }
  auto next = std::move(_waiting.front());
  _waiting.pop_front();
  // _busy stays true during the handover, so a new caller lines up instead of slipping in first.
  next->turn.complete();
}

}  // namespace hv

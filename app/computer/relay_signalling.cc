#include "app/computer/relay_signalling.h"

#include <utility>

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/computer/json_members.h"
#include "app/computer/protocol/link_text.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPollPeriod = 800ms;
// A computer that is online answers within tens of milliseconds of the message reaching its
// mailbox, so a new wait polls at once and then widens its gaps up to the period: an answer
// that took d is heard by 2d + 100 ms, and never more than one period after it came.
constexpr Duration kFirstPollGaps[] = {100ms, 200ms, 400ms};

std::string noAnswerFrom(const std::string& name) {
  return name + " didn’t answer. Is the computer on and Harmovia Server running?";
}

}  // namespace

RelaySignalling::RelaySignalling(RelayClient& relay, const platform::Crypto& crypto)
    : _relay(relay), _crypto(crypto) {}

std::string RelaySignalling::newSession() const {
  assertOnLoopThread();
  return link::toBase64Url(_crypto.randomBytes(15));
}

Task<json> RelaySignalling::exchange(std::string toServer, std::string session, std::string payload,
                                     Duration limit, std::string name) {
  assertOnLoopThread();
  auto sending = _relay.call(
      "signal/send",
      {{"to_server", std::move(toServer)}, {"session", session}, {"payload", std::move(payload)}});
  co_await std::move(sending);
  auto waiting = _waitFor(std::move(session), limit, std::move(name));
  co_return co_await std::move(waiting);
}

Task<json> RelaySignalling::_waitFor(std::string session, Duration limit, std::string name) {
  Completer<json> reply;
  _waiters.insert_or_assign(session, reply);
  _pollGapsUsed = 0;
  _poll();
  // However the wait ends (answer, time-out, the caller giving up), the session stops
  // waiting; an answer that comes later is dropped by the poll.
  struct Unregister {
    std::map<std::string, Completer<json>>& waiters;
    const std::string& session;
    ~Unregister() { waiters.erase(session); }
  } unregister{_waiters, session};
  auto waiting = [](Completer<json> done) -> Task<json> { co_return co_await done; }(reply);
  try {
    co_return co_await withTimeout(std::move(waiting), limit);
  } catch (const TimeoutError&) {
    throw RelayException(noAnswerFrom(name));
  }
}

void RelaySignalling::_poll() {
  if (_waiters.empty()) {
    _pollTimer = {};
    return;
  }
  const Duration gap =
      _pollGapsUsed < std::size(kFirstPollGaps) ? kFirstPollGaps[_pollGapsUsed++] : kPollPeriod;
  _pollTimer = currentScheduler().after(gap, [this] { _poll(); });
  if (_pollInFlight) return;
  _pollInFlight = true;
  _work.spawn(_pollOnce(), "relay poll");
}

Task<void> RelaySignalling::_pollOnce() {
  try {
    auto polling = _relay.call("signal/poll", nlohmann::ordered_json::object());
    const json answer = co_await std::move(polling);
    auto messages = answer.find("messages");
    if (messages != answer.end() && messages->is_array()) {
      for (const auto& message : *messages) {
        if (!message.is_object()) continue;
        auto waiter = _waiters.find(textAt(message, "session"));
        if (waiter == _waiters.end()) continue;
        Completer<json> reply = waiter->second;
        _waiters.erase(waiter);
        reply.complete(message);
      }
    }
  } catch (const RelayException& failure) {
    printDiagnostic(std::string("Relay poll failed: ") + failure.what());
    // A relay that answers and refuses will refuse the next poll too: every session
    // waiting hears the relay's own sentence now, not a time-out later. Without an answer
    // (the network), the next tick asks again.
    if (failure.status != 0) {
      for (auto& [session, reply] : std::exchange(_waiters, {}))
        if (!reply.isCompleted()) reply.fail(std::make_exception_ptr(failure));
    }
  } catch (const std::exception& failure) {
    printDiagnostic(std::string("Relay poll failed: ") + failure.what());
  }
  _pollInFlight = false;
}

}  // namespace hv

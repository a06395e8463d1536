/*
 * Polls the relay in a loop and turns messages into handler tasks. `_pollForever` backs off after
 * failures and passes each message to `_dispatch`, which picks a route by the payload's type and
 * checks the sender before it spawns the handler. Handlers run in tasks of their own, so the loop
 * does not wait for them. Routes belong in place before `start`, since a message without one is
 * dropped.
 */
#include "server/companion/mailbox.h"

#include <algorithm>

#include "app/async/timers.h"

namespace hv::companion {
namespace {

using namespace std::chrono_literals;

constexpr Duration kFirstPause = 2s;
constexpr Duration kLongestPause = 60s;
// A relay holds the polls of a computer it knows; until this computer has opened a code it
// is none, and its polls come back at once.
constexpr Duration kQuickAnswer = 1s;
constexpr Duration kPauseAfterQuickAnswer = 5s;

}  // namespace

std::string textMember(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

Mailbox::Mailbox(CompanionRelay& relay, const PairedDevices& devices)
    : _relay(relay), _devices(devices) {}

// A second call for the same type replaces the earlier route.
void Mailbox::on(std::string type, From from, Handler handler) {
  _routes[std::move(type)] = {from, std::move(handler)};
}

void Mailbox::start() {
  _polling.spawn(_pollForever(), "polling the mailbox");
}

// This acts on the completer of the latest pause. A call during a poll does not shorten a later
// pause, because `_pause` puts in a new completer.
void Mailbox::pollNow() {
  _wakeUp.complete();
}

Task<void> Mailbox::_pollForever() {
  Duration failurePause = kFirstPause;
  for (;;) {
    const TimePoint asked = currentScheduler().now();
    nlohmann::json answer;
    try {
      const nlohmann::ordered_json body = {{"wait", kWaitSeconds}};
      // The timeout is 25 + 15 = 40 s, longer than the relay's wait, so a quiet mailbox is not
      // taken for a failure.
      answer = co_await _relay.call("signal/poll", body, std::chrono::seconds(kWaitSeconds) + 15s);
    } catch (const RelayException&) {
      // CompanionRelay has told the page and the log.
    }
    // A failed call leaves `answer` null. The pause stands here because C++ does not allow
    // `co_await` inside a catch block.
    if (answer.is_null()) {
      co_await _pause(failurePause);
      // The pauses run 2, 4, 8, 16, 32 and then 60 s, and go back to 2 s after an answer.
      failurePause = std::min(failurePause * 2, kLongestPause);
      continue;
    }
    failurePause = kFirstPause;
    const auto messages = answer.find("messages");
    const bool empty = messages == answer.end() || !messages->is_array() || messages->empty();
    if (!empty)
      for (const auto& message : *messages) _dispatch(message);
    // Without this pause, empty answers that come back at once would make the loop spin. An empty
    // answer after the full 25 s is followed by the next poll straight away.
    if (empty && currentScheduler().now() - asked < kQuickAnswer)
      co_await _pause(kPauseAfterQuickAnswer);
  }
}

Task<void> Mailbox::_pause(Duration pause) {
  // The timer and `_wakeUp` get copies of one completer, so whichever comes first ends the pause.
  Completer<void> woken;
  _wakeUp = woken;
  const TimerHandle timer =
      currentScheduler().after(pause, [woken]() mutable { woken.complete(); });
  co_await woken;
}

void Mailbox::_dispatch(const nlohmann::json& message) {
  if (!message.is_object()) return;
  // With exceptions turned off, a payload that is not JSON parses to a discarded value, which the
  // object check below rejects.
  MailMessage mail{textMember(message, "session"), textMember(message, "from"),
                   nlohmann::json::parse(textMember(message, "payload"), nullptr, false)};
  if (!mail.payload.is_object()) return;
  const auto route = _routes.find(textMember(mail.payload, "type"));
  if (route == _routes.end()) return;
  if (route->second.from == From::pairedApps && !_devices.contains(mail.from)) return;
  _handling.spawn(route->second.handler(std::move(mail)), "answering a message");
}

}  // namespace hv::companion

// The computer's mailbox at the relay: a long poll, and each message handed to the handler
// of its type.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/async/completer.h"
#include "app/async/task.h"
#include "server/companion/companion_relay.h"
#include "server/companion/paired_devices.h"

namespace hv::companion {

/// One message from the mailbox: its session, the sender's public key and its payload.
struct MailMessage {
  std::string session;
  std::string from;
  nlohmann::json payload;
};

/// The text of `object`'s member `name`; empty when it is missing or not text.
std::string textMember(const nlohmann::json& object, const char* name);

/// Polls the mailbox for as long as it lives, each poll waiting up to 25 s at the relay for
/// mail, and hands every message whose payload is a JSON object to the handler of its
/// "type". Messages from keys that are not paired reach only handlers that take anyone;
/// the rest are dropped, as are types without a handler. A relay failure never ends the
/// polling: it pauses (2 s, doubling up to a minute) and polls again. Loop thread only.
class Mailbox {
 public:
  using Handler = std::function<Task<void>(MailMessage)>;
  enum class From { pairedApps, anyone };

  static constexpr int kWaitSeconds = 25;

  Mailbox(CompanionRelay& relay, const PairedDevices& devices);

  /// Hands messages of `type` from `from` to `handler`, each in a task of its own.
  void on(std::string type, From from, Handler handler);
  void start();
  /// Ends a pause between polls at once: the relay has just been given a reason to hold
  /// this computer's polls (a code was opened).
  void pollNow();

 private:
  struct Route {
    From from;
    Handler handler;
  };

  Task<void> _pollForever();
  Task<void> _pause(Duration pause);
  void _dispatch(const nlohmann::json& message);

  CompanionRelay& _relay;
  const PairedDevices& _devices;
  std::map<std::string, Route, std::less<>> _routes;
  Completer<void> _wakeUp;
  TaskScope _handling;
  // Last, so the polling ends before the rest goes.
  TaskScope _polling;
};

}  // namespace hv::companion

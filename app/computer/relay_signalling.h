// The relay's mailbox as this device uses it: a message goes to a computer under a session,
// and the answer comes back in a poll of the relay. One poll serves every session waiting.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/async/completer.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/relay_client.h"
#include "app/platform/crypto.h"

namespace hv {

/// Polls the relay only while some session waits: at once when a wait starts, then at
/// widening gaps up to the period. Ends its polls when it goes. Loop thread only.
class RelaySignalling {
 public:
  RelaySignalling(RelayClient& relay, const platform::Crypto& crypto);
  RelaySignalling(const RelaySignalling&) = delete;
  RelaySignalling& operator=(const RelaySignalling&) = delete;

  /// A new session name, random and safe in a URL.
  std::string newSession() const;
  /// Sends `payload` to the computer `toServer` under `session` and gives the first message
  /// the relay delivers back under it. Raises the relay's `RelayException` when sending
  /// fails or the relay refuses a poll, and one saying `name` did not answer after `limit`.
  /// A later answer to the session is dropped.
  Task<nlohmann::json> exchange(std::string toServer, std::string session, std::string payload,
                                Duration limit, std::string name);

 private:
  Task<nlohmann::json> _waitFor(std::string session, Duration limit, std::string name);
  void _poll();
  Task<void> _pollOnce();

  RelayClient& _relay;
  const platform::Crypto& _crypto;
  std::map<std::string, Completer<nlohmann::json>> _waiters;
  TimerHandle _pollTimer;
  // How many of the short first gaps the current waits have had.
  std::size_t _pollGapsUsed = 0;
  bool _pollInFlight = false;
  // Last, so a running poll ends before the members it uses go.
  TaskScope _work;
};

}  // namespace hv

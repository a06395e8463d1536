// A signed question to a paired computer through the relay's mailbox, and the checks its
// answer must pass before anything acts on it: the relay carries the text, but only the
// computer's own key can vouch for it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/async/task.h"
#include "app/computer/paired_server.h"
#include "app/computer/relay_client.h"
#include "app/computer/relay_signalling.h"

namespace hv {

/// Holds no state of its own beyond the two it uses. Loop thread only.
class SignedExchange {
 public:
  SignedExchange(RelayClient& relay, RelaySignalling& signalling);

  /// Sends `payload` signed to the computer and gives its answer once its key, signature
  /// and session check out. Every failure is a `RelayException`: the computer's own error
  /// message when it refused, a sentence for an answer that fails a check.
  Task<nlohmann::json> exchange(PairedServer server, std::string session,
                                nlohmann::ordered_json payload);

 private:
  RelayClient& _relay;
  RelaySignalling& _signalling;
};

}  // namespace hv

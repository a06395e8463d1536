// Posting one signed request to the relay and reading its answer: the one piece the app's
// relay client and the companion both send their requests through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/poster/relay_exception.h"
#include "app/computer/poster/wall_clock.h"
#include "app/platform/crypto.h"
#include "app/platform/http_client.h"

namespace hv {

/// Signs a request with a key, POSTs its envelope to base + "/" + path + ".php" without
/// following redirects, and gives the relay's answer object, whose "ok" is true. Every
/// failure is a `RelayException` with a sentence for the user. Several posts may be in
/// flight at once. Loop thread only.
class RelayPoster {
 public:
  /// How long a whole answer may take unless the caller allows longer (a waiting poll).
  static constexpr Duration kAnswerLimit = std::chrono::seconds(20);

  /// `unixSeconds` tells the wall-clock time for envelopes.
  RelayPoster(platform::HttpClient& http, const platform::Crypto& crypto, WallClock unixSeconds);

  /// `keys` must outlive the post; `baseUrl` as `relayBaseUrl` (relay_url.h) gives it.
  Task<nlohmann::json> post(const platform::Ed25519KeyPair& keys, std::string baseUrl,
                            std::string path, nlohmann::ordered_json body,
                            Duration limit = kAnswerLimit);

 private:
  platform::HttpClient& _http;
  const platform::Crypto& _crypto;
  WallClock _unixSeconds;
};

}  // namespace hv

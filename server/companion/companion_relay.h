// The companion's way to the relay: its requests signed with this computer's key.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/computer/poster/relay_poster.h"
#include "app/computer/poster/wall_clock.h"
#include "app/platform/crypto.h"
#include "app/platform/http_client.h"

namespace hv::companion {

/// Sends this computer's requests to the relay and remembers whether the relay answered
/// the last one, for the page. Prints a line whenever that changes. Loop thread only.
class CompanionRelay {
 public:
  CompanionRelay(platform::HttpClient& http, const platform::Crypto& crypto,
                 platform::Ed25519KeyPair keys, std::string baseUrl, WallClock unixSeconds);

  /// This computer's public key, standard base64.
  const std::string& publicKey() const { return _publicKey; }
  /// A signed signalling payload of `type` over `p` (the JSON text of its object), by
  /// this computer's key.
  std::string signPayload(std::string_view type, std::string p) const;
  /// Sends one signed request; raises `RelayException` as `RelayPoster::post` does.
  Task<nlohmann::json> call(std::string path, nlohmann::ordered_json body,
                            Duration limit = RelayPoster::kAnswerLimit);
  /// Whether the relay answered the last request (a refusal is an answer); none before the
  /// first request ends.
  std::optional<bool> reachable() const { return _reachable; }
  /// Why the relay is not reachable: the sentence of the last failure.
  const std::string& problem() const { return _problem; }

 private:
  void _note(bool reachable, std::string problem);

  const platform::Crypto& _crypto;
  platform::Ed25519KeyPair _keys;
  std::string _publicKey;
  std::string _baseUrl;
  RelayPoster _poster;
  std::optional<bool> _reachable;
  std::string _problem;
};

}  // namespace hv::companion

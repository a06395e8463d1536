/*
 * Posts signed requests to the relay and turns an answer or a `RelayException` into one shared
 * reachability state, which `call` passes through `_note` for the getters to read later.
 */
#include "server/companion/companion_relay.h"

#include "app/async/diagnostic.h"
#include "app/computer/poster/relay_url.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/signed_payload.h"

namespace hv::companion {

// `crypto` is kept by reference and must outlive this object.
CompanionRelay::CompanionRelay(platform::HttpClient& http, const platform::Crypto& crypto,
                               platform::Ed25519KeyPair keys, std::string baseUrl,
                               WallClock unixSeconds)
    : _crypto(crypto),
      _keys(keys),
      _publicKey(link::toBase64(keys.publicKey)),
      _baseUrl(relayBaseUrl(std::move(baseUrl))),
      _poster(http, crypto, std::move(unixSeconds)) {}

std::string CompanionRelay::signPayload(std::string_view type, std::string p) const {
  return link::signPayload(_crypto, _keys, type, std::move(p));
}

Task<nlohmann::json> CompanionRelay::call(std::string path, nlohmann::ordered_json body,
                                          Duration limit) {
  try {
    nlohmann::json answer =
        co_await _poster.post(_keys, _baseUrl, std::move(path), std::move(body), limit);
    _note(true, {});
    co_return answer;
  } catch (const RelayException& error) {
    // Only the relay itself refuses with an error code; anything else did not reach it.
    _note(!error.error.empty(), error.error.empty() ? error.what() : "");
    // Noting the failure does not handle it: the caller still gets the same exception.
    throw;
  }
}

void CompanionRelay::_note(bool reachable, std::string problem) {
  // Before the first outcome `_reachable` is empty, which equals neither true nor false, so even a
  // first "yes" prints a line.
  const bool changed = _reachable != reachable;
  _reachable = reachable;
  // Set before the line below reads it, and also when nothing prints: a second failure in a row
  // replaces the text silently.
  _problem = std::move(problem);
  if (changed)
    printDiagnostic(std::string("harmovia-server relay reachable: ") + (reachable ? "yes" : "no") +
                    (reachable ? "" : " (" + _problem + ")"));
}

}  // namespace hv::companion

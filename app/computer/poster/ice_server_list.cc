/*
 * Puts together the STUN and TURN servers for each new connection. `next` reuses the TURN servers
 * it has, asks the relay when they are missing or close to expiry, and falls back to STUN alone
 * when asking fails. `gathered` and `forgetTurn` change the state that the following `next` reads:
 * which STUN server has its turn, and whether the relay must be asked again.
 */
#include "app/computer/poster/ice_server_list.h"

#include "app/async/diagnostic.h"
#include "app/computer/poster/relay_exception.h"
#include "app/platform/turn_uri.h"

namespace hv {

IceServerList::IceServerList(std::vector<std::string> stun, AskRelay askRelay,
                             std::function<std::int64_t()> unixSeconds, std::string who)
    : _stun(std::move(stun)),
      _askRelay(std::move(askRelay)),
      _unixSeconds(std::move(unixSeconds)),
      _who(std::move(who)) {}

Task<platform::IceServers> IceServerList::next() {
  const std::int64_t now = _unixSeconds();
  // With `_turnUntil` at 10000 the servers are reused while `now` is below 9700; from 9700 on the
  // relay is asked again.
  const bool keptTurn = !_turn.empty() && now < _turnUntil - kRenewBefore;
  const bool knownNone = _noneUntil && now < *_noneUntil;
  if (!keptTurn && !knownNone && _askRelay) {
    // Cleared before asking, so a failed request leaves no old credentials to be handed out below.
    _turn.clear();
    _noneUntil.reset();
    try {
      auto asking = _askRelay();
      const nlohmann::json answer = co_await std::move(asking);
      std::int64_t expires = 0;
      auto turn = _read(answer, expires);
      // The clock is read again because time passed while the relay was answering. An answer
      // without a usable server is handled like a failed request.
      if (turn.empty() || expires <= _unixSeconds())
        throw RelayException("the answer names no TURN server that is still valid");
      _turn = std::move(turn);
      _turnUntil = expires;
    } catch (const std::exception& failure) {
      // Only status 404 starts the pause. After any other failure `_noneUntil` stays empty, so the
      // next connection asks again.
      const auto* refusal = dynamic_cast<const RelayException*>(&failure);
      // A relay that does not know the request offers no TURN server: no use asking each time.
      if (refusal && refusal->status == 404) _noneUntil = _unixSeconds() + kAskAgainAfterNone;
      printDiagnostic(_who + " got no TURN servers from the relay, connecting with STUN only: " +
                      failure.what());
    }
  }
  co_return platform::IceServers{.stun = _stun, .stunIndex = _stunIndex, .turn = _turn};
}

void IceServerList::gathered(const platform::SessionDescription& local) {
  // Wraps around: with three servers the index goes 0, 1, 2, 0. A list of one has nothing to move
  // on to.
  if (_stun.size() > 1 && !platform::hasPublicAddress(local))
    _stunIndex = (_stunIndex + 1) % _stun.size();
}

void IceServerList::forgetTurn() {
  _turn.clear();
  _turnUntil = 0;
  // Without this, a pause after a 404 would still keep `next` from asking.
  _noneUntil.reset();
}

std::vector<platform::TurnServer> IceServerList::_read(const nlohmann::json& answer,
                                                       std::int64_t& expires) {
  std::vector<platform::TurnServer> servers;
  const auto urls = answer.find("urls");
  const auto user = answer.find("username");
  const auto credential = answer.find("credential");
  const auto until = answer.find("expires");
  if (urls == answer.end() || !urls->is_array() || user == answer.end() || !user->is_string() ||
      credential == answer.end() || !credential->is_string() || until == answer.end() ||
      !until->is_number_integer())
    return servers;
  // Set only once all four members have the right type; before that the caller's 0 stands.
  expires = until->get<std::int64_t>();
  for (const auto& url : *urls) {
    if (!url.is_string()) continue;
    try {
      // Parsed only to check it: the result is dropped and the original text is handed on.
      platform::TurnUri::parse(url.get<std::string>());
    } catch (const std::invalid_argument&) {
      // One server written wrong does not cost the others.
      printDiagnostic("a TURN server from the relay is left out: " + url.get<std::string>());
      continue;
    }
    servers.push_back(
        {url.get<std::string>(), user->get<std::string>(), credential->get<std::string>()});
  }
  return servers;
}

}  // namespace hv

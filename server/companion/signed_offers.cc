/*
 * Takes one signed offer from the mailbox to one signed reply. An offer with a bad signature, a
 * session that does not match or a session already seen is dropped in silence. Past that point the
 * sender gets a reply in every handled case: pairing, clock and lane are checked in that order,
 * then the channel server is asked for an SDP, and the result goes through the relay.
 */
#include "server/companion/signed_offers.h"

#include <cstdlib>

#include "app/async/diagnostic.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/signed_payload.h"

namespace hv::companion {

SignedOffers::SignedOffers(CompanionRelay& relay, const platform::Crypto& crypto,
                           const PairedDevices& devices, ChannelServer& channels, std::string name,
                           std::function<std::int64_t()> unixSeconds)
    : _relay(relay),
      _crypto(crypto),
      _devices(devices),
      _channels(channels),
      _name(std::move(name)),
      _unixSeconds(std::move(unixSeconds)) {}

std::string SignedOffers::_named(const char* pattern) const {
  return link::withName(pattern, _name);
}

Task<void> SignedOffers::answer(MailMessage offer) {
  const std::string p = textMember(offer.payload, "p");
  if (!link::verifyPayload(_crypto, offer.from, p, textMember(offer.payload, "sig"))) co_return;
  // Parsing without exceptions gives a discarded value for malformed text, which the object check
  // below turns away.
  const nlohmann::json fields = nlohmann::json::parse(p, nullptr, false);
  if (!fields.is_object() || textMember(fields, "session") != offer.session ||
      offer.session.empty())
    co_return;
  const std::int64_t now = _unixSeconds();
  // Twice the leeway, because a timestamp may lie ahead: an offer answered at 1000 and stamped
  // 1300 passes the clock check until 1600, so its session must be remembered for those 600
  // seconds.
  std::erase_if(_answered,
                [now](const auto& entry) { return now - entry.second > 2 * kClockLeeway; });
  // Recorded before the first wait, so a second copy that arrives during the answer is ignored. An
  // offer that ends in an error uses up its session too.
  if (!_answered.emplace(offer.session, now).second) co_return;

  const std::string session = offer.session;
  const char* type = "error";
  nlohmann::ordered_json reply = {{"session", session}};
  const auto ts = fields.find("ts");
  // An app that knows no lanes sends none: its offer is for its main link.
  const auto lane = fields.find("lane");
  // Both bounds are inclusive; 0 is the main link, the same value a missing lane gets below.
  const bool laneValid =
      lane == fields.end() || (lane->is_number_integer() && lane->get<std::int64_t>() >= 0 &&
                               lane->get<std::int64_t>() <= AppLink::kLanes);
  if (!_devices.contains(offer.from)) {
    reply["message"] = _named(kUnknownDevice);
  } else if (ts == fields.end() || !ts->is_number_integer() ||
             std::abs(now - ts->get<std::int64_t>()) > kClockLeeway) {
    reply["message"] = _named(kClockOff);
  } else if (!laneValid) {
    reply["message"] = _named(kNoAnswer);
  } else {
    try {
      auto answering =
          _channels.answer(offer.from, textMember(fields, "sdp"),
                           lane == fields.end() ? 0 : static_cast<int>(lane->get<std::int64_t>()));
      reply["sdp"] = co_await std::move(answering);
      type = "answer";
    } catch (const OfferRefused& refused) {
      // A refusal's own text goes to the app; other failures are logged here and the app gets a
      // general sentence.
      reply["message"] = refused.what();
    } catch (const std::exception& failure) {
      // The WebRTC stack refused the offer, or the STUN servers given are not usable.
      printDiagnostic(std::string("harmovia-server could not answer an offer: ") + failure.what());
      reply["message"] = _named(kNoAnswer);
    }
  }
  co_await _reply(offer, type, std::move(reply));
}

Task<void> SignedOffers::_reply(const MailMessage& offer, const char* type,
                                nlohmann::ordered_json p) {
  const nlohmann::ordered_json reply = {{"to_app", offer.from},
                                        {"session", offer.session},
                                        {"payload", _relay.signPayload(type, p.dump())}};
  // A reply that the relay does not take is not sent again, and the session stays answered.
  try {
    co_await _relay.call("signal/send", reply);
  } catch (const RelayException& error) {
    printDiagnostic(std::string("harmovia-server could not answer an offer: ") + error.what());
  }
}

}  // namespace hv::companion

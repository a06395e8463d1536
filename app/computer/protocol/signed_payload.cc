/*
 * Signs and checks signalling payloads. Both directions build the signed bytes with signalText,
 * whose "/signal" right after the tag keeps them distinct from a request's signed text, where a
 * line feed follows the tag.
 */
#include "app/computer/protocol/signed_payload.h"

#include <nlohmann/json.hpp>

#include "app/computer/protocol/link_text.h"

namespace hv::link {

std::string signalText(std::string_view p) {
  std::string text(kProtocolTag);
  text += "/signal\n";
  text += p;
  return text;
}

std::string signPayload(const platform::Crypto& crypto, const platform::Ed25519KeyPair& keys,
                        std::string_view type, std::string p) {
  // Must come before `p` is moved into the payload below.
  const std::string sig = toBase64(crypto.sign(keys, bytesOf(signalText(p))));
  nlohmann::ordered_json payload;
  payload["type"] = type;
  payload["p"] = std::move(p);
  payload["sig"] = sig;
  return payload.dump();
}

bool verifyPayload(const platform::Crypto& crypto, std::string_view publicKey, std::string_view p,
                   std::string_view sig) noexcept {
  // The function is noexcept, so an exception escaping from here would end the program.
  try {
    const auto key = fixedFromBase64<32>(publicKey);
    const auto signature = fromBase64(sig);
    if (!key || !signature || signature->size() != 64) return false;
    return crypto.verify(*key, bytesOf(signalText(p)), *signature);
  } catch (...) {
    return false;
  }
}

}  // namespace hv::link

// The signed signalling payload that app and computer pass through the relay.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/crypto.h"

namespace hv::link {

/// The bytes a signalling signature covers: the tag, "/signal", a line feed, then `p`.
std::string signalText(std::string_view p);

/// The JSON text of {"type": type, "p": p, "sig": signature over `signalText(p)`}.
std::string signPayload(const platform::Crypto& crypto, const platform::Ed25519KeyPair& keys,
                        std::string_view type, std::string p);

/// Whether `sig` (standard base64) is a valid signature by `publicKey` (standard base64 of
/// 32 bytes) over `signalText(p)`. Any fault in the inputs gives false; never raises.
bool verifyPayload(const platform::Crypto& crypto, std::string_view publicKey, std::string_view p,
                   std::string_view sig) noexcept;

}  // namespace hv::link

// The one-time pairing code and what app and computer derive from it: the lookup the relay
// finds the waiting code by (without learning the code), and the MACs that prove each side
// saw the same code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/crypto.h"

namespace hv::link {

/// The characters a pairing code is made of: no I, L, O or U, so nothing reads as another.
inline constexpr std::string_view kPairCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kPairCodeLength = 16;

/// A new code of 16 characters from the alphabet, from secure random bytes.
std::string newPairCode(const platform::Crypto& crypto);
/// The code as people read it: groups of four joined by "-" (XXXX-XXXX-XXXX-XXXX).
std::string groupedPairCode(std::string_view code);

/// Lowercase hex SHA-256 of the tag, "/pair-lookup/" and the code.
std::string pairLookup(const platform::Crypto& crypto, std::string_view code);
/// The 32 raw bytes of SHA-256 of the tag, "/pair-mac/" and the code; only the two sides
/// that saw the code know it.
std::array<std::uint8_t, 32> pairMacKey(const platform::Crypto& crypto, std::string_view code);

/// Base64 of HMAC-SHA256(macKey, "app\n" + app key + "\n" + app name).
std::string appMac(const platform::Crypto& crypto, const std::array<std::uint8_t, 32>& macKey,
                   std::string_view appKey, std::string_view appName);
/// Base64 of HMAC-SHA256(macKey, "server\n" + server key + "\n" + server name).
std::string serverMac(const platform::Crypto& crypto, const std::array<std::uint8_t, 32>& macKey,
                      std::string_view serverKey, std::string_view serverName);

}  // namespace hv::link

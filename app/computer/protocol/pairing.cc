/*
 * Makes the pairing code and derives from it what the two sides of a pairing use. The code is
 * hashed under two purposes, giving a lookup text and a MAC key. `appMac` and `serverMac` then use
 * that key to bind each side's key and name to the code.
 */
#include "app/computer/protocol/pairing.h"

#include "app/computer/protocol/link_text.h"

namespace hv::link {
namespace {

// The side comes first in the text, so the same key and name give different MACs for app and
// computer. Changing the order or the line breaks changes every MAC, and the other side's would no
// longer match.
std::string mac(const platform::Crypto& crypto, const std::array<std::uint8_t, 32>& macKey,
                std::string_view side, std::string_view key, std::string_view name) {
  std::string text(side);
  text += '\n';
  text += key;
  text += '\n';
  text += name;
  return toBase64(crypto.hmacSha256(Bytes(macKey.begin(), macKey.end()), bytesOf(text)));
}

// The purpose keeps the two digests of one code apart.
std::string derivationText(std::string_view purpose, std::string_view code) {
  std::string text(kProtocolTag);
  text += purpose;
  text += code;
  return text;
}

}  // namespace

std::string newPairCode(const platform::Crypto& crypto) {
  static_assert(kPairCodeAlphabet.size() == 32, "one letter for each five bits");
  // One byte per letter: 200 % 32 picks the letter at index 8.
  const Bytes random = crypto.randomBytes(kPairCodeLength);
  std::string code;
  // 256 is a multiple of 32, so every letter is equally likely.
  for (std::uint8_t byte : random) code += kPairCodeAlphabet[byte % kPairCodeAlphabet.size()];
  return code;
}

// Puts a dash before every fourth letter but the first, so "ABCDEFGH" becomes "ABCD-EFGH" with
// none at the end.
std::string groupedPairCode(std::string_view code) {
  std::string grouped;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i > 0 && i % 4 == 0) grouped += '-';
    grouped += code[i];
  }
  return grouped;
}

// Hashes the code exactly as given, so the dashes of `groupedPairCode` would lead to a different
// lookup.
std::string pairLookup(const platform::Crypto& crypto, std::string_view code) {
  return toHex(crypto.sha256(bytesOf(derivationText("/pair-lookup/", code))));
}

std::array<std::uint8_t, 32> pairMacKey(const platform::Crypto& crypto, std::string_view code) {
  return crypto.sha256(bytesOf(derivationText("/pair-mac/", code)));
}

std::string appMac(const platform::Crypto& crypto, const std::array<std::uint8_t, 32>& macKey,
                   std::string_view appKey, std::string_view appName) {
  return mac(crypto, macKey, "app", appKey, appName);
}

std::string serverMac(const platform::Crypto& crypto, const std::array<std::uint8_t, 32>& macKey,
                      std::string_view serverKey, std::string_view serverName) {
  return mac(crypto, macKey, "server", serverKey, serverName);
}

}  // namespace hv::link

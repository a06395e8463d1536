// The protocol tag and the text forms of bytes that the computer link uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/byte_stream.h"

namespace hv::link {

/// Names this protocol and its version. Begins every signed request text and signed
/// signalling text and both pairing derivations; app, relay and computer share it.
inline constexpr std::string_view kProtocolTag = "harmovia-link-v1";

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

/// `sentence` with every "{name}" in it replaced by `name`: the sentences both sides say
/// about a computer carry its name this way.
std::string withName(std::string_view sentence, std::string_view name);

/// Each byte as two lowercase hexadecimal digits.
std::string toHex(const std::uint8_t* data, std::size_t size);
inline std::string toHex(const Bytes& bytes) {
  return toHex(bytes.data(), bytes.size());
}
template <std::size_t N>
std::string toHex(const std::array<std::uint8_t, N>& bytes) {
  return toHex(bytes.data(), N);
}

/// Standard base64 with "=" padding.
std::string toBase64(const std::uint8_t* data, std::size_t size);
inline std::string toBase64(const Bytes& bytes) {
  return toBase64(bytes.data(), bytes.size());
}
template <std::size_t N>
std::string toBase64(const std::array<std::uint8_t, N>& bytes) {
  return toBase64(bytes.data(), N);
}
/// Base64 with "-" and "_" for "+" and "/", and no "=" at all.
std::string toBase64Url(const Bytes& bytes);

/// Standard base64 with its padding; none for anything else (other characters, bad length,
/// stray bits in the last character).
std::optional<Bytes> fromBase64(std::string_view text);
/// Exactly N bytes of standard base64, or none.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixedFromBase64(std::string_view text) {
  auto bytes = fromBase64(text);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> fixed{};
  std::copy(bytes->begin(), bytes->end(), fixed.begin());
  return fixed;
}

}  // namespace hv::link

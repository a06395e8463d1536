// Signing keys, digests and randomness.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/async/byte_stream.h"

namespace hv::platform {

// Fixed array sizes make a key of the wrong length a compile error. The public half stands alone
// so that `verify` needs no secret.
struct Ed25519KeyPair {
  std::array<std::uint8_t, 32> publicKey;
  std::array<std::uint8_t, 64> secretKey;
};

/// Cryptographic primitives; safe from any thread.
class Crypto {
 public:
  static constexpr const char* kFacility = "crypto";
  virtual ~Crypto() = default;
  // Ed25519 derivation is deterministic: the same seed gives the same pair, so a seed needs the
  // same secrecy as `secretKey`.
  virtual Ed25519KeyPair keyPairFromSeed(const std::array<std::uint8_t, 32>& seed) const = 0;
  virtual Bytes sign(const Ed25519KeyPair& keys, const Bytes& message) const = 0;
  // The type leaves the signature's length open; an Ed25519 one has 64 bytes.
  virtual bool verify(const std::array<std::uint8_t, 32>& publicKey, const Bytes& message,
                      const Bytes& signature) const = 0;
  virtual std::array<std::uint8_t, 32> sha256(const Bytes& data) const = 0;
  virtual std::array<std::uint8_t, 32> hmacSha256(const Bytes& key, const Bytes& data) const = 0;
  virtual Bytes randomBytes(std::size_t count) const = 0;
};

}  // namespace hv::platform

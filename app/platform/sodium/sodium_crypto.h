// The cryptography facility on libsodium.
#pragma once

#include "app/platform/crypto.h"

namespace hv::platform {

/// Ed25519, SHA-256, HMAC-SHA256 and the system's secure random source, through libsodium.
/// Making one initialises libsodium (raising std::runtime_error when it cannot); safe from
/// any thread after that.
class SodiumCrypto final : public Crypto {
 public:
  SodiumCrypto();

  Ed25519KeyPair keyPairFromSeed(const std::array<std::uint8_t, 32>& seed) const override;
  Bytes sign(const Ed25519KeyPair& keys, const Bytes& message) const override;
  bool verify(const std::array<std::uint8_t, 32>& publicKey, const Bytes& message,
              const Bytes& signature) const override;
  std::array<std::uint8_t, 32> sha256(const Bytes& data) const override;
  std::array<std::uint8_t, 32> hmacSha256(const Bytes& key, const Bytes& data) const override;
  Bytes randomBytes(std::size_t count) const override;
};

}  // namespace hv::platform

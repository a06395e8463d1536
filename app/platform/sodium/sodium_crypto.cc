/*
 * Implements the facility as thin wrappers over libsodium, each returning its result by value. The
 * constructor has to succeed first, since it initialises the library the other methods rely on.
 */
#include "app/platform/sodium/sodium_crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace hv::platform {

SodiumCrypto::SodiumCrypto() {
  // `sodium_init` gives 1 when already initialised, so a second instance passes; only a negative
  // result is failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

Ed25519KeyPair SodiumCrypto::keyPairFromSeed(const std::array<std::uint8_t, 32>& seed) const {
  Ed25519KeyPair keys{};
  // Deterministic: the same seed gives the same pair.
  crypto_sign_seed_keypair(keys.publicKey.data(), keys.secretKey.data(), seed.data());
  return keys;
}

Bytes SodiumCrypto::sign(const Ed25519KeyPair& keys, const Bytes& message) const {
  Bytes signature(crypto_sign_BYTES);
  // The length output is null because a detached Ed25519 signature is always 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       keys.secretKey.data());
  return signature;
}

bool SodiumCrypto::verify(const std::array<std::uint8_t, 32>& publicKey, const Bytes& message,
                          const Bytes& signature) const {
  // libsodium gets no signature length and reads 64 bytes regardless, so a 10-byte one would be
  // overrun without this check.
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     publicKey.data()) == 0;
}

std::array<std::uint8_t, 32> SodiumCrypto::sha256(const Bytes& data) const {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

std::array<std::uint8_t, 32> SodiumCrypto::hmacSha256(const Bytes& key, const Bytes& data) const {
  // Any key length, as HMAC defines it (libsodium's auth_hmacsha256 takes exactly 32 bytes).
  crypto_auth_hmacsha256_state state;
  // HMAC hashes a key above 64 bytes first and zero-pads a shorter one.
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  std::array<std::uint8_t, 32> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  return mac;
}

Bytes SodiumCrypto::randomBytes(std::size_t count) const {
  Bytes bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace hv::platform

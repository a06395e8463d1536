// The signed envelope of every relay request: building it on the sending side, reading and
// checking it on the relay's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/crypto.h"

namespace hv::link {

/// A request's envelope, as sent: the members in their order on the wire.
struct RequestEnvelope {
  std::string key;
  std::int64_t time = 0;
  std::string nonce;
  std::string body;
  std::string sig;

  /// The JSON text: {"key", "time", "nonce", "body", "sig"} in that order.
  std::string toJson() const;
};

/// An envelope that is not one: not JSON, a member missing or of the wrong type, a key or
/// signature that does not decode to its length, a body that is not a JSON object.
class MalformedEnvelope : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The text the device signs: the tag, the path (no leading "/", no ".php"), the time, the
/// nonce and the lowercase hex SHA-256 of the body, one per line, no line feed at the end.
std::string signedRequestText(const platform::Crypto& crypto, std::string_view path,
                              std::int64_t time, std::string_view nonce, std::string_view body);

/// A new nonce: 24 secure random bytes, base64url without "=" (32 characters).
std::string newNonce(const platform::Crypto& crypto);

/// Signs `body` (JSON text) for `path` with `keys`, at `time`, with `nonce`.
RequestEnvelope signRequest(const platform::Crypto& crypto, const platform::Ed25519KeyPair& keys,
                            std::string_view path, std::string body, std::int64_t time,
                            std::string nonce);

/// An envelope as the relay receives it, with the object its body holds read once.
struct ReceivedEnvelope {
  RequestEnvelope envelope;
  nlohmann::json body;
};

/// Reads an envelope from the request body; raises `MalformedEnvelope`. The key must be 32
/// bytes and the signature 64 bytes of standard base64, the nonce 16 to 64 characters of
/// base64url, the body the JSON text of an object.
ReceivedEnvelope receiveEnvelope(std::string_view text);
/// The same, when only the envelope is wanted.
RequestEnvelope readEnvelope(std::string_view text);

/// Whether the envelope's signature holds for `path` over the body it carries: a body
/// changed on the way fails here, as its hash no longer matches the signed one.
bool signatureHolds(const platform::Crypto& crypto, const RequestEnvelope& envelope,
                    std::string_view path);

}  // namespace hv::link

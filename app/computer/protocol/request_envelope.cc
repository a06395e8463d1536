/*
 * Builds, signs, parses and checks the JSON envelope that carries a relay request. Signing and
 * checking both get their text from signedRequestText, so a change there must reach both sides at
 * once. The body travels as a string of JSON text, not as a nested object, so its hash covers the
 * exact characters sent. Reading checks only shape and lengths; signatureHolds is a separate step,
 * which also needs the path because the envelope doesn't carry it.
 */
#include "app/computer/protocol/request_envelope.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/computer/protocol/link_text.h"

namespace hv::link {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The result refers into `object` and is valid only as long as that is. The parser stores 5 as
// unsigned and -5 as signed, so a wanted integer accepts both kinds; 5.0 is a float and is
// refused.
const json& member(const json& object, const char* name, json::value_t type) {
  auto it = object.find(name);
  if (it == object.end()) throw MalformedEnvelope(std::string("no \"") + name + "\"");
  const bool fits = type == json::value_t::number_integer
                        ? (it->is_number_integer() || it->is_number_unsigned())
                        : it->type() == type;
  if (!fits) throw MalformedEnvelope(std::string("\"") + name + "\" has the wrong type");
  return *it;
}

}  // namespace

std::string RequestEnvelope::toJson() const {
  // The ordered type keeps the members as inserted; plain json would sort them by name and put
  // "body" first.
  ordered_json envelope;
  envelope["key"] = key;
  envelope["time"] = time;
  envelope["nonce"] = nonce;
  envelope["body"] = body;
  envelope["sig"] = sig;
  return envelope.dump();
}

std::string signedRequestText(const platform::Crypto& crypto, std::string_view path,
                              std::int64_t time, std::string_view nonce, std::string_view body) {
  std::string text(kProtocolTag);
  text += '\n';
  text += path;
  text += '\n';
  text += std::to_string(time);
  text += '\n';
  text += nonce;
  text += '\n';
  // The hash gives the body a fixed 64 characters on one line, so line feeds inside the body can't
  // shift the lines of the signed text.
  text += toHex(crypto.sha256(bytesOf(body)));
  return text;
}

std::string newNonce(const platform::Crypto& crypto) {
  // 24 bytes divide evenly into groups of three, giving 32 characters with no padding, within the
  // 16 to 64 that receiveEnvelope accepts.
  return toBase64Url(crypto.randomBytes(24));
}

RequestEnvelope signRequest(const platform::Crypto& crypto, const platform::Ed25519KeyPair& keys,
                            std::string_view path, std::string body, std::int64_t time,
                            std::string nonce) {
  RequestEnvelope envelope;
  envelope.key = toBase64(keys.publicKey);
  envelope.time = time;
  envelope.nonce = std::move(nonce);
  envelope.body = std::move(body);
  // Reads the envelope's own fields, since the nonce and body parameters have been moved from by
  // now.
  const std::string text = signedRequestText(crypto, path, time, envelope.nonce, envelope.body);
  envelope.sig = toBase64(crypto.sign(keys, bytesOf(text)));
  return envelope;
}

ReceivedEnvelope receiveEnvelope(std::string_view text) {
  // With exceptions off, text that isn't JSON gives a discarded value, which the object check then
  // refuses.
  const json object = json::parse(text, nullptr, false);
  if (!object.is_object()) throw MalformedEnvelope("not a JSON object");
  ReceivedEnvelope received;
  RequestEnvelope& envelope = received.envelope;
  envelope.key = member(object, "key", json::value_t::string).get<std::string>();
  envelope.time = member(object, "time", json::value_t::number_integer).get<std::int64_t>();
  envelope.nonce = member(object, "nonce", json::value_t::string).get<std::string>();
  envelope.body = member(object, "body", json::value_t::string).get<std::string>();
  envelope.sig = member(object, "sig", json::value_t::string).get<std::string>();
  if (!fixedFromBase64<32>(envelope.key)) throw MalformedEnvelope("the key is not 32 bytes");
  if (!fixedFromBase64<64>(envelope.sig)) throw MalformedEnvelope("the sig is not 64 bytes");
  if (envelope.nonce.size() < 16 || envelope.nonce.size() > 64 ||
      !std::all_of(envelope.nonce.begin(), envelope.nonce.end(), isBase64UrlCharacter))
    throw MalformedEnvelope("the nonce is not 16 to 64 base64url characters");
  // The parsed form is kept beside the text, not in its place: writing it out again could change
  // spacing or member order and so the hash.
  received.body = json::parse(envelope.body, nullptr, false);
  if (!received.body.is_object()) throw MalformedEnvelope("the body is not a JSON object");
  return received;
}

RequestEnvelope readEnvelope(std::string_view text) {
  return receiveEnvelope(text).envelope;
}

bool signatureHolds(const platform::Crypto& crypto, const RequestEnvelope& envelope,
                    std::string_view path) {
  const auto key = fixedFromBase64<32>(envelope.key);
  const auto sig = fromBase64(envelope.sig);
  if (!key || !sig) return false;
  const std::string text =
      signedRequestText(crypto, path, envelope.time, envelope.nonce, envelope.body);
  return crypto.verify(*key, bytesOf(text), *sig);
}

}  // namespace hv::link

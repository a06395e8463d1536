/*
 * Turns bytes into hex or base64 text and back, and puts names into sentences. Both base64 writers
 * share one encoder and differ only in alphabet and padding. The reader takes the padded standard
 * form alone and gives none for text the standard writer could not have produced.
 */
#include "app/computer/protocol/link_text.h"

namespace hv::link {

std::string withName(std::string_view sentence, std::string_view name) {
  constexpr std::string_view kMark = "{name}";
  std::string text(sentence);
  // The search resumes behind the inserted name, so a name that itself holds "{name}" is not
  // expanded again and cannot keep the loop running.
  for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + name.size()))
    text.replace(at, kMark.size(), name);
  return text;
}
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const std::uint8_t* data, std::size_t size, const char* alphabet, bool pad) {
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 63];
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing low bits count as zero. The single byte 0xFF gives
    // the values 63 and 48: "/w==" in the standard alphabet, "_w" in the URL one.
    const std::uint32_t group = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    if (rest == 2) text += alphabet[(group >> 6) & 63];
    if (pad) text.append(3 - rest, '=');
  }
  return text;
}

int standardValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string toHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  return text;
}

std::string toBase64(const std::uint8_t* data, std::size_t size) {
  return encode(data, size, kStandard, true);
}

std::string toBase64Url(const Bytes& bytes) {
  return encode(bytes.data(), bytes.size(), kUrlSafe, false);
}

// Empty text gives an empty byte string, not none.
std::optional<Bytes> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" are stripped; a further one stays among the digits and is refused there.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  Bytes bytes;
  bytes.reserve(digits.size() * 3 / 4);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : digits) {
    const int value = standardValue(c);
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
      // Keeps just the bits not yet written. For "/w==", 12 bits yield the byte 255 and leave four
      // zero bits; "/x==" would leave 1 and be refused.
      group &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, so each byte string has exactly one encoding.
  if (group != 0) return std::nullopt;
  return bytes;
}

}  // namespace hv::link

// Checks the fuzzing wiring on a small percent-decoder: whatever the input, decoding never
// reads out of bounds, and decoding what was encoded gives the original bytes back.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"

namespace {

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Gives nullopt for the whole text at the first broken escape, never a partial result; empty text
// decodes to an empty string.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Checked before the digits are read: in "a%4" the escape starts at i = 1, and 3 - 1 = 2 is
    // below 3.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%4a" gives 4 * 16 + 10 = 74, the letter J.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string percentEncode(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char byte : bytes) {
    // Where char is signed, byte 0xE9 would be negative and index kDigits out of range; as 233 it
    // gives "%E9".
    const auto value = static_cast<unsigned char>(byte);
    if (value == '%' || value < 0x20 || value >= 0x7f) {
      encoded += '%';
      encoded += kDigits[value >> 4];
      encoded += kDigits[value & 0xf];
    } else {
      encoded += byte;
    }
  }
  return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (percentDecode(percentEncode(input)) != std::string(input)) std::abort();
  if (const auto decoded = percentDecode(input)) {
    // Compares bytes, not text, since "%4a" and "J" both decode to "J".
    if (percentDecode(percentEncode(*decoded)) != decoded) std::abort();
  }
  return 0;
}

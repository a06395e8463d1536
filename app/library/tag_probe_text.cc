// Text decoding and number reading shared by the ID3 and Vorbis comment parsers.
#include <algorithm>
#include <limits>

#include "app/library/tag_probe_internal.h"

namespace hv::probe {
namespace {

// Stands in for whatever the decoders below cannot read; as UTF-8 it takes three bytes, EF BF BD.
constexpr char32_t kReplacement = 0xFFFD;

// The size of `code` picks one to four bytes. Nothing is checked here, so callers must pass no
// surrogate and nothing above 0x10FFFF.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The white space that trimming removes, as in Unicode's White_Space property plus the
// byte-order mark, which taggers leave behind.
bool isWhiteSpace(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
         code == 0x202F || code == 0x205F || code == 0x3000 || code == 0xFEFF;
}

// Decodes the code point of UTF-8 at `at`, giving its length; a sequence cut short by the
// end of `text` reads as U+FFFD.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte alone decides the length, so `text` should be valid UTF-8, as the decoders below
  // return it.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Keeps the reads below inside `text`. As `at` is before the end, the length stays at least 1
  // and the loops in `trimmed` move on.
  if (length > text.size() - at) {
    length = text.size() - at;
    return kReplacement;
  }
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E3 80
  // 80 gives 3, then 3 << 12, which is U+3000.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return code;
}

}  // namespace

void removeUnsynchronisation(ByteView bytes, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // Skips just one zero, so FF 00 00 becomes FF 00. Nothing is remembered between calls: a pair
    // split over two calls keeps its zero.
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
}

namespace {

// The top bit survives the OR if one byte has it. Empty input counts as ASCII and so decodes to an
// empty string.
bool isAscii(ByteView bytes) {
  std::uint8_t any = 0;
  for (const std::uint8_t byte : bytes) any |= byte;
  return any < 0x80;
}

std::string asciiText(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string latin1Text(ByteView bytes) {
  // Most tags are plain ASCII, which is its own UTF-8.
  if (isAscii(bytes)) return asciiText(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      // A Latin-1 byte is its own code point, and two bytes hold them all: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string utf8Text(ByteView bytes) {
  if (isAscii(bytes)) return asciiText(bytes);
  std::string out;
  // A starting size, not a limit: one bad byte grows to the three of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out overlong forms,
    // surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Counts the bytes accepted, the lead included. Starting at 1 makes a byte that cannot lead,
    // such as 0x80 or 0xFF, use itself up, so the loop always advances.
    std::size_t valid = 1;
    if (length > 0) {
      for (; valid < length && i + valid < bytes.size(); ++valid) {
        const std::uint8_t next = bytes[i + valid];
        const bool inRange = valid == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
        if (!inRange) break;
      }
    }
    if (length > 0 && valid == length) {
      out.append(reinterpret_cast<const char*>(&bytes[i]), length);
    } else {
      // One replacement for the longest start of a sequence that could have been valid.
      appendUtf8(out, kReplacement);
    }
    // The byte that broke a sequence is not consumed but read next as a lead: E2 82 41 gives one
    // U+FFFD, then "A".
    i += valid;
  }
  return out;
}

std::string utf16Text(ByteView bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unitAt = [&](std::size_t index) -> char32_t {
    const std::uint8_t first = bytes[2 * index], second = bytes[2 * index + 1];
    return bigEndian ? char32_t(first) << 8 | second : char32_t(second) << 8 | first;
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char32_t next = unitAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a high half without its low one, too; the unit after it is not skipped and gets
    // its own turn.
    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return out;
}

// The result is a view into `text`, so it lives only as long as the caller's characters do.
std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!isWhiteSpace(codePointAt(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes to the start of the last character, as white space may be
    // several bytes long: in "a" followed by E3 80 80, `start` goes from 3 to 1 and all three
    // bytes are cut.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!isWhiteSpace(codePointAt(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

// Expects digits only, which both callers make sure of.
std::optional<std::int64_t> digitsValue(std::string_view digits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char digit : digits) {
    const int figure = digit - '0';
    // Tested before multiplying, as signed overflow is undefined. With 922337203685477580 so far,
    // a 7 still fits and an 8 is refused.
    if (value > (kMax - figure) / 10) return std::nullopt;
    value = value * 10 + figure;
  }
  return value;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// A sign or text before the digits is passed over and what follows them ignored: "3/12" gives 3.
std::optional<std::int64_t> firstDigitRun(std::string_view text) {
  const auto first = std::find_if(text.begin(), text.end(), isDigit);
  if (first == text.end()) return std::nullopt;
  const auto last = std::find_if_not(first, text.end(), isDigit);
  return digitsValue(std::string_view(first, last));
}

std::optional<std::int64_t> wholeInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Checked after the sign is removed, so a lone "-" is no number.
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  const auto value = digitsValue(text);
  if (!value) return std::nullopt;
  // Cannot overflow, as the value is at most the largest int64; the smallest int64 is therefore
  // refused as text.
  return negative ? -*value : *value;
}

std::optional<int> plausibleYear(std::optional<std::int64_t> number) {
  // Compared in 64 bits, before the cast could cut a large number down to a believable year.
  if (!number || *number <= 1000 || *number >= 3000) return std::nullopt;
  return static_cast<int>(*number);
}

// Only the first run counts: "2004-05-01" gives 2004, but "01.05.2004" gives 1 and so none.
std::optional<int> plausibleYear(std::string_view text) {
  return plausibleYear(firstDigitRun(text));
}

}  // namespace hv::probe

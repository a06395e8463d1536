/*
 * Parses JSON strictly in one forward pass, moving a single cursor, `_at`, over text it does not
 * own. Callers look at the next kind and then call the matching read, which skips leading white
 * space and leaves the cursor just behind the value. Containers are walked by loops that consume
 * the commas and the closing bracket. Errors are thrown with the byte position, so code after a
 * failed check can rely on it having passed.
 */
#include "app/library/json_reader.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace hv {
namespace {

// Deeper nesting than any file of ours has is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

// Multiplying this by a byte value repeats the value in all eight bytes, so one operation compares
// eight characters.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any byte of `word` is zero.
constexpr std::uint64_t anyZeroByte(std::uint64_t word) {
  // Subtracting 1 turns a zero byte into 0xFF, setting its high bit; `~word` drops bytes that had
  // that bit already. A borrow can also mark the byte above a zero one, so the result tells
  // whether there is a zero, not where.
  return (word - kOnes) & ~word & kHighBits;
}

// Whether any of these eight bytes ends a plain run of string text: a quote, a backslash,
// a control character or a byte of a multi-byte UTF-8 sequence.
bool endsPlainRun(const char* bytes) {
  // `memcpy` allows any alignment, and byte order does not matter because no position is derived.
  // XOR makes a matching byte zero; subtracting 0x20 sets the high bit of a control byte, as 0x1F
  // becomes 0xFF.
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (anyZeroByte(word ^ (kOnes * '"')) | anyZeroByte(word ^ (kOnes * '\\')) |
          ((word - kOnes * 0x20) & ~word & kHighBits) | (word & kHighBits)) != 0;
}

// For example, U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void appendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  // Bytes past the end read as 0, which no continuation range accepts, so a sequence cut off by
  // the end gives 0 without separate length checks. `at` itself must lie inside the text, since a
  // 0 lead would pass as ASCII.
  const auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads C0 and C1 could only start overlong forms, so they fall through to 0, as does a stray
  // continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms, no UTF-16 surrogates.
    const bool second = lead == 0xE0   ? continuation(1, 0xA0)
                        : lead == 0xED ? continuation(1, 0x80, 0x9F)
                                       : continuation(1);
    return second && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // Nothing past U+10FFFF.
    const bool second = lead == 0xF0   ? continuation(1, 0x90)
                        : lead == 0xF4 ? continuation(1, 0x80, 0x8F)
                                       : continuation(1);
    return second && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// The position is the cursor's at the time of the failure, which can be just past the offending
// characters, as after an unknown escape.
void JsonReader::fail(const char* what) const {
  throw JsonSyntaxError(std::string(what) + " at byte " + std::to_string(_at));
}

void JsonReader::skipSpace() {
  while (_at < _text.size()) {
    const char c = _text[_at];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++_at;
  }
}

void JsonReader::expect(char c) {
  skipSpace();
  if (_at >= _text.size() || _text[_at] != c)
    fail(_at >= _text.size() ? "unexpected end" : "unexpected character");
  ++_at;
}

// Only white space is consumed, so peeking again gives the same answer. The kind is judged by the
// first character; the rest is checked when the value is read.
JsonReader::Kind JsonReader::peek() {
  skipSpace();
  if (_at >= _text.size()) fail("unexpected end");
  switch (_text[_at]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
      return Kind::kTrue;
    case 'f':
      return Kind::kFalse;
    case 'n':
      return Kind::kNull;
    default:
      if (_text[_at] == '-' || isDigit(_text[_at])) return Kind::kNumber;
      fail("unexpected character");
  }
}

void JsonReader::beginObject() {
  expect('{');
  _first = true;
}

bool JsonReader::nextKey(std::string_view& key) {
  skipSpace();
  if (_at < _text.size() && _text[_at] == '}') {
    ++_at;
    // Matters for an empty container, where the flag is still set: without this, the parent would
    // accept its next member with no comma, as in `[{} 1]`.
    _first = false;
    return false;
  }
  // A trailing comma is refused: in `{"a":1,}` the comma is consumed here and the quote expected
  // next is a brace.
  if (!_first) expect(',');
  _first = false;
  expect('"');
  key = stringBody();
  expect(':');
  return true;
}

void JsonReader::beginArray() {
  expect('[');
  _first = true;
}

bool JsonReader::nextItem() {
  skipSpace();
  if (_at < _text.size() && _text[_at] == ']') {
    ++_at;
    _first = false;
    return false;
  }
  if (!_first) expect(',');
  _first = false;
  // After a trailing comma, as in `[1,]`, this still returns true, and the caller's read then
  // fails at the bracket.
  return true;
}

void JsonReader::appendEscape(std::string& out) {
  // At the backslash.
  if (_at + 1 >= _text.size()) fail("unexpected end");
  const char kind = _text[_at + 1];
  _at += 2;
  switch (kind) {
    case '"':
    case '\\':
    case '/':
      out += kind;
      return;
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      fail("unknown escape");
  }
  const auto unit = [&]() -> std::uint32_t {
    if (_at + 4 > _text.size()) fail("unexpected end");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(_text[_at + i]);
      if (digit < 0) fail("bad \\u escape");
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    _at += 4;
    return value;
  };
  std::uint32_t point = unit();
  if (point >= 0xDC00 && point <= 0xDFFF) fail("lone low surrogate");
  if (point >= 0xD800 && point <= 0xDBFF) {
    if (_at + 2 > _text.size() || _text[_at] != '\\' || _text[_at + 1] != 'u')
      fail("lone high surrogate");
    _at += 2;
    const std::uint32_t low = unit();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone high surrogate");
    point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
  }
  appendUtf8(out, point);
}

// Works in two phases: text without escapes is only scanned and returned as a view, and copying
// starts at the first backslash. The eight-byte steps stop when fewer than eight bytes remain, and
// single steps finish the string.
std::string_view JsonReader::stringBody() {
  const std::size_t start = _at;
  const std::size_t size = _text.size();
  while (true) {
    while (_at + 8 <= size && !endsPlainRun(_text.data() + _at)) _at += 8;
    if (_at >= size) fail("unexpected end");
    const auto c = static_cast<unsigned char>(_text[_at]);
    if (c == '"') {
      ++_at;
      return _text.substr(start, _at - 1 - start);
    }
    // The cursor stays on the backslash, so the copy below takes just the text before it and the
    // second loop handles the escape.
    if (c == '\\') break;
    if (c < 0x20) fail("control character in a string");
    const std::size_t length = utf8SequenceLength(_text, _at);
    if (length == 0) fail("invalid UTF-8");
    _at += length;
  }
  // Escapes: the rest is unescaped into the scratch text.
  _scratch.assign(_text.substr(start, _at - start));
  while (true) {
    if (_at >= size) fail("unexpected end");
    const auto c = static_cast<unsigned char>(_text[_at]);
    if (c == '"') {
      ++_at;
      // This view lasts only until the next string with escapes overwrites the scratch text, so
      // callers that keep it must copy it.
      return _scratch;
    }
    if (c == '\\') {
      appendEscape(_scratch);
      continue;
    }
    if (c < 0x20) fail("control character in a string");
    const std::size_t length = utf8SequenceLength(_text, _at);
    if (length == 0) fail("invalid UTF-8");
    _scratch.append(_text.substr(_at, length));
    _at += length;
  }
}

void JsonReader::readString(std::string& out) {
  if (peek() != Kind::kString) fail("not a string");
  ++_at;
  out.assign(stringBody());
}

JsonReader::Number JsonReader::readNumber() {
  if (peek() != Kind::kNumber) fail("not a number");
  const std::size_t start = _at;
  const bool negative = _text[_at] == '-';
  if (negative) ++_at;
  const auto digitAt = [&] { return _at < _text.size() && isDigit(_text[_at]); };
  if (!digitAt()) fail("bad number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero ends the integer part: `012` is read as 0, and the leftover `12` fails at the
  // next comma, bracket or end check.
  if (_text[_at] == '0') {
    ++_at;
  } else {
    for (; digitAt(); ++_at) {
      const auto digit = static_cast<std::uint64_t>(_text[_at] - '0');
      // Tested before multiplying, because the product would wrap. At 1844674407370955161 a next
      // digit of 5 still fits and 6 does not. Once set, the flag stays set and the wrapped
      // magnitude is not used.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
  }
  bool integral = true;
  if (_at < _text.size() && _text[_at] == '.') {
    integral = false;
    ++_at;
    if (!digitAt()) fail("bad number");
    while (digitAt()) ++_at;
  }
  if (_at < _text.size() && (_text[_at] == 'e' || _text[_at] == 'E')) {
    integral = false;
    ++_at;
    if (_at < _text.size() && (_text[_at] == '+' || _text[_at] == '-')) ++_at;
    if (!digitAt()) fail("bad number");
    while (digitAt()) ++_at;
  }
  Number number;
  constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (integral && !overflow) {
    if (!negative && magnitude <= kSignedMax) {
      number.integer = static_cast<std::int64_t>(magnitude);
      return number;
    }
    if (!negative) {
      number.type = Number::Type::kUnsigned;
      number.unsignedInteger = magnitude;
      return number;
    }
    // The extra one admits -9223372036854775808, whose magnitude has no signed counterpart.
    // Negating while still unsigned avoids signed overflow.
    if (magnitude <= kSignedMax + 1) {
      number.integer = static_cast<std::int64_t>(0 - magnitude);
      return number;
    }
  }
  // Wider integers are read as reals too, as general JSON readers do.
  number.type = Number::Type::kDouble;
  // Converts exactly the characters checked above, sign included. A value no double can hold, such
  // as `1e999`, is an error rather than infinity.
  const auto [end, error] = std::from_chars(_text.data() + start, _text.data() + _at, number.real);
  if (error != std::errc() || end != _text.data() + _at) fail("number out of range");
  return number;
}

// Compares only the word itself; in `trueX` the X is left for the next check to refuse.
void JsonReader::skipLiteral(std::string_view word) {
  skipSpace();
  if (_text.substr(_at, word.size()) != word) fail("unexpected character");
  _at += word.size();
}

bool JsonReader::readBool() {
  const Kind kind = peek();
  if (kind != Kind::kTrue && kind != Kind::kFalse) fail("not true or false");
  skipLiteral(kind == Kind::kTrue ? "true" : "false");
  return kind == Kind::kTrue;
}

void JsonReader::skipValue(int depth) {
  // Each nested container costs one recursive call. The outermost value has depth 0, so depth 512
  // passes and 513 is refused.
  if (depth > kMaxDepth) fail("nested too deeply");
  switch (peek()) {
    case Kind::kObject: {
      beginObject();
      std::string_view key;
      while (nextKey(key)) skipValue(depth + 1);
      return;
    }
    case Kind::kArray:
      beginArray();
      while (nextItem()) skipValue(depth + 1);
      return;
    case Kind::kString:
      // `stringBody` expects the cursor after the opening quote. It is called here for its checks,
      // and its result is dropped.
      ++_at;
      stringBody();
      return;
    case Kind::kNumber:
      readNumber();
      return;
    case Kind::kTrue:
      return skipLiteral("true");
    case Kind::kFalse:
      return skipLiteral("false");
    case Kind::kNull:
      return skipLiteral("null");
  }
}

// Reading a value stops at its end, so without this call trailing text would go unnoticed.
void JsonReader::finish() {
  skipSpace();
  if (_at != _text.size()) fail("text after the end");
}

}  // namespace hv

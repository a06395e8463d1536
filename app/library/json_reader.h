// A strict pull reader of JSON text, for decoding large files in one pass.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hv {

/// Raised for text that is not JSON (RFC 8259, strings in valid UTF-8).
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The length of the valid UTF-8 sequence at `at` of `text` (1 for ASCII), or 0 where the
/// bytes there are not UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

/// Reads JSON text value by value, the caller steering: it asks what comes next and reads
/// or skips it. Nothing is built but what the caller keeps, so a 24 MB file needs no
/// memory beyond the text and the caller's objects. Every part of the text is checked,
/// skipped values too. Not thread-safe; the text must outlive the reader.
class JsonReader {
 public:
  enum class Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

  /// A number as written: an integer when it has no fraction or exponent and fits 64 bits.
  struct Number {
    enum class Type { kSigned, kUnsigned, kDouble } type = Type::kSigned;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
  };

  explicit JsonReader(std::string_view text) : _text(text) {}

  /// The kind of the next value; raises when none can start here.
  Kind peek();

  /// Enters an object: then `nextKey` until it gives false, reading or skipping each value.
  void beginObject();
  /// The next key of the current object (valid until the reader moves on), or false at its
  /// end, which it leaves.
  bool nextKey(std::string_view& key);
  /// Enters an array: then `nextItem` before each value until it gives false.
  void beginArray();
  bool nextItem();

  /// Replaces `out` with the next value, which must be a string.
  void readString(std::string& out);
  Number readNumber();
  bool readBool();
  /// Reads past the next value of any kind, checking it.
  void skipValue() { skipValue(0); }
  /// Checks that only white space follows.
  void finish();

  /// Where the reader is in the text, for readers that share a text out.
  std::size_t position() const { return _at; }
  /// Goes on at `at` as if `beginArray` had just been read there (`nextItem` next).
  void resumeInArray(std::size_t at) {
    _at = at;
    _first = true;
  }
  /// Goes on at `at`, with nothing but the end of the current array read there.
  void resumeAfterArray(std::size_t at) {
    _at = at;
    _first = false;
  }

 private:
  [[noreturn]] void fail(const char* what) const;
  void skipSpace();
  void expect(char c);
  // A string's text, starting after its opening quote: a view into the text when it has
  // no escapes, else unescaped into `_scratch`.
  std::string_view stringBody();
  void appendEscape(std::string& out);
  void skipLiteral(std::string_view word);
  void skipValue(int depth);

  std::string_view _text;
  std::size_t _at = 0;
  // Whether the container being read has no member yet. One flag serves every level: a
  // container that ends was itself a member of the one around it.
  bool _first = false;
  std::string _scratch;
};

}  // namespace hv

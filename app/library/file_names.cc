#include "app/library/file_names.h"

#include "app/library/json_reader.h"

namespace hv {
namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr char kHex[] = "0123456789ABCDEF";

bool isUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void appendCharacter(std::string& out, unsigned char c) {
  // Control characters, C1 ones of Latin-1 too, are never meant to be shown.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    out += ' ';
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// As in a file URI: letters, digits, "-._~" and "/" as they are, every other byte escaped.
bool keptInUri(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string readableName(std::string_view bytes) {
  const bool utf8 = isUtf8(bytes);
  std::string text;
  text.reserve(bytes.size() + (utf8 ? 0 : bytes.size() / 4));
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (utf8 && c >= 0x80)
      text += byte;
    else
      appendCharacter(text, c);
  }
  return text;
}

std::string storedPath(const std::string& path) {
  return isUtf8(path) ? path : fileUri(path);
}

std::string fileUri(const std::string& path) {
  std::string uri(kFileScheme);
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    if (keptInUri(c)) {
      uri += byte;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::string pathFromStored(std::string text) {
  if (!text.starts_with(kFileScheme)) return text;
  std::string path;
  path.reserve(text.size());
  for (std::size_t i = kFileScheme.size(); i < text.size(); ++i) {
    if (text[i] != '%') {
      path += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) return text;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return isUtf8(path) ? text : path;
}

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNumberSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::optional<NumberedName> splitTrackNumber(std::string_view name) {
  std::size_t digits = 0;
  int number = 0;
  while (digits < name.size() && isDigit(name[digits])) {
    if (++digits > 3) return std::nullopt;
    number = number * 10 + (name[digits - 1] - '0');
  }
  std::size_t rest = digits;
  while (rest < name.size() && isNumberSeparator(name[rest])) ++rest;
  if (digits == 0 || rest == digits || rest == name.size()) return std::nullopt;
  return NumberedName{number, name.substr(rest)};
}

std::string withPasswordsHidden(std::string_view text) {
  std::string shown;
  std::size_t copied = 0;
  for (auto mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark)) {
    const std::size_t start = mark + 3;
    const std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    mark = start;
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) continue;
    shown.append(text.substr(copied, start + colon + 1 - copied)).append("***");
    copied = mark = start + at;
  }
  return shown.append(text.substr(copied));
}

}  // namespace hv

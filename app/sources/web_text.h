// Small text steps the web source's parsers share.
#pragma once

#include <string>
#include <string_view>

namespace hv::web {

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string trimmed(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

inline std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

/// `text` without its leading white space, in lower case, starts with `prefix`.
inline bool opensWith(std::string_view text, std::string_view prefix) {
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  return lowerAscii(text.substr(start, prefix.size())) == prefix;
}

}  // namespace hv::web

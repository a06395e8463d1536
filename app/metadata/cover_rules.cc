/*
 * Turns artist and album names into the forms in which they are compared, looked up and sent to
 * online services. Names are lower-cased and stripped before any comparison: `norm` keeps ASCII
 * letters and digits for the loose matching of answers, while `normArtist` keeps the letters of
 * other scripts too and serves as a key. The remaining functions make file-name hashes, safe
 * search phrases and encoded addresses. Nothing here keeps state, so calls may come in any order.
 */
#include "app/metadata/cover_rules.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace hv::cover_rules {
namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  // Text that is all white space gives an empty view; `substr` with `npos` as its start would
  // throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Each "(" or "[" up to the nearest ")" or "]" on the same line, taken out: "Album
// (Deluxe Edition) [Remastered]" is "Album  ". An opener without a closer on its line
// stays, and so does everything after it up to the line's end, where no closer is either.
std::string withoutBrackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '(' && text[at] != '[') {
      out += text[at++];
      continue;
    }
    // The two kinds of bracket need not match, and `min` turns a missing closer into the text's
    // end. Since `end` is at least `at + 1`, both branches below move forward.
    const std::size_t end = std::min(text.find_first_of(")]\r\n", at + 1), text.size());
    if (end < text.size() && (text[end] == ')' || text[end] == ']')) {
      at = end + 1;
    } else {
      out.append(text.substr(at, end - at));
      at = end;
    }
  }
  return out;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hash(std::string_view text) {
  std::uint32_t value = 2166136261u;
  for (const unsigned char byte : text) {
    // Bytes are taken as unsigned, so those from 0x80 up are not sign-extended before the XOR. The
    // product wraps at 32 bits, as FNV requires; empty text gives "811c9dc5". Saved artist photos
    // are found again by this value, so a change here would orphan them.
    value ^= byte;
    value *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", value);
  return digits;
}

std::string norm(std::string_view text) {
  std::string out;
  for (const char c : lowerCase(text))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

bool sameArtist(std::string_view a, std::string_view b) {
  const auto x = norm(a), y = norm(b);
  // An empty string is found in every string, so a name without a–z or 0–9 would match all others;
  // here it matches none. "Queen" and "Queen & David Bowie" do match, as "queen" is part of
  // "queendavidbowie".
  if (x.empty() || y.empty()) return false;
  return x == y || x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

bool sameAlbum(std::string_view a, std::string_view b) {
  const auto x = norm(withoutBrackets(a)), y = norm(withoutBrackets(b));
  if (x.empty() || y.empty()) return false;
  return x == y || x.starts_with(y) || y.starts_with(x);
}

bool hasRealAlbum(const Track& track) {
  if (track.tagged()) return true;
  const auto folder = track.folder();
  const auto slash = folder.rfind('/');
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  // The folder may be percent-encoded: "My%20Album" is compared as "My Album". A name that cannot
  // be decoded, such as "100%", is compared as it stands.
  const std::string folderName = percentDecode(last).value_or(last);
  return !track.album().empty() && track.album() != folderName;
}

std::string luceneSafe(std::string_view text) {
  static constexpr std::string_view kSpecial = "+-&|!(){}[]^\"~*?:\\/";
  std::string out;
  bool pendingSpace = false;
  for (const char c : text) {
    const bool space =
        kSpecial.find(c) != std::string_view::npos || kSpace.find(c) != std::string_view::npos;
    if (space) {
      // The space is written only when an ordinary character follows, so none leads or trails:
      // "AC/DC (Live)" becomes "AC DC Live".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

std::string normArtist(std::string_view name) {
  std::string lower = lowerCase(trimmed(name));
  std::string_view rest = trimmed(lower);
  if (rest.starts_with("the ")) rest.remove_prefix(4);
  std::string out;
  const std::string text(rest);
  // Stepping with `g_utf8_next_char` needs valid text, so invalid UTF-8 ends as an empty name,
  // which `isRealArtist` refuses.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return out;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const auto type = g_unichar_type(c);
    if (g_unichar_isalpha(c) || type == G_UNICODE_DECIMAL_NUMBER ||
        type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER)
      out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

bool isRealArtist(std::string_view name) {
  const auto normalised = normArtist(name);
  return !normalised.empty() && normalised != normArtist("Unknown Artist") &&
         normalised != "variousartists" && normalised != "various";
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked only once all bytes are joined, since one character may span several sequences, as in
  // "%C3%A9".
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
  return out;
}

std::string withQuery(std::string_view base, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string url(base);
  url += path;
  char separator = '?';
  for (const auto& [key, value] : parameters) {
    url.push_back(separator);
    url += percentEncode(key);
    url.push_back('=');
    url += percentEncode(value);
    separator = '&';
  }
  return url;
}

}  // namespace hv::cover_rules

#include "app/sources/xspf.h"

#include <glib.h>

#include "app/sources/web_text.h"

namespace hv {
namespace {

// The element name without its namespace prefix.
std::string_view localName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void appendCodePoint(std::string& out, std::uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  char utf8[6];
  out.append(utf8, std::size_t(g_unichar_to_utf8(code, utf8)));
}

// "&amp;" and the other four XML entities, and numeric references; anything else is kept
// as it stands.
void appendDecoded(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '&') {
      out += text[at++];
      continue;
    }
    const auto semicolon = text.find(';', at);
    // No entity is longer than a numeric reference to the largest code point.
    if (semicolon == std::string_view::npos || semicolon - at > 10) {
      out += text[at++];
      continue;
    }
    const std::string_view name = text.substr(at + 1, semicolon - at - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool read = false;
    for (const auto& [entity, character] : kNamed)
      if (name == entity) {
        out += character;
        read = true;
      }
    if (!read && name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      bool valid = !digits.empty();
      for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0) valid = false;
        if (!valid) break;
        code = code * (hex ? 16 : 10) + std::uint32_t(digit);
        if (code > 0x10FFFF) code = 0x110000;  // stays out of range, never overflows
      }
      if (valid) {
        appendCodePoint(out, code);
        read = true;
      }
    }
    if (!read) {
      out += text[at++];
      continue;
    }
    at = semicolon + 1;
  }
}

std::optional<std::int64_t> milliseconds(std::string_view text) {
  const std::string digits = web::trimmed(text);
  // Eighteen digits always fit; a longer length is no song's.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads the markup as a flat run of tags and texts; the caller keeps the nesting.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : _text(text) {}

  struct Tag {
    std::string_view name;  // without prefix
    bool closing = false;
    bool empty = false;  // "<name/>"
  };

  /// The next tag, with the text before it appended (decoded) to `text` when given. None at
  /// the end of the text, or where a construct is cut short.
  std::optional<Tag> next(std::string* text) {
    while (_at < _text.size()) {
      const auto open = _text.find('<', _at);
      const auto before = _text.substr(_at, open == std::string_view::npos ? open : open - _at);
      if (text) appendDecoded(*text, before);
      if (open == std::string_view::npos) break;
      const std::string_view rest = _text.substr(open);
      if (rest.starts_with("<!--")) {
        if (!skipPast(open + 4, "-->")) return std::nullopt;
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        const auto end = _text.find("]]>", open + 9);
        if (end == std::string_view::npos) return std::nullopt;
        if (text) text->append(_text.substr(open + 9, end - open - 9));
        _at = end + 3;
        continue;
      }
      if (rest.starts_with("<?")) {
        if (!skipPast(open + 2, "?>")) return std::nullopt;
        continue;
      }
      if (rest.starts_with("<!")) {  // a document type: up to its first ">"
        if (!skipPast(open + 2, ">")) return std::nullopt;
        continue;
      }
      return tagAt(open);
    }
    _at = _text.size();
    return std::nullopt;
  }

 private:
  bool skipPast(std::size_t from, std::string_view end) {
    const auto found = _text.find(end, from);
    if (found == std::string_view::npos) return false;
    _at = found + end.size();
    return true;
  }

  // The tag opening at `open`; a ">" inside a quoted attribute value does not end it.
  std::optional<Tag> tagAt(std::size_t open) {
    Tag tag;
    std::size_t at = open + 1;
    if (at < _text.size() && _text[at] == '/') {
      tag.closing = true;
      ++at;
    }
    const std::size_t nameStart = at;
    while (at < _text.size() && !web::isSpace(_text[at]) && _text[at] != '>' && _text[at] != '/')
      ++at;
    tag.name = localName(_text.substr(nameStart, at - nameStart));
    char quote = 0;
    for (; at < _text.size(); ++at) {
      const char c = _text[at];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        tag.empty = at > open + 1 && _text[at - 1] == '/';
        _at = at + 1;
        return tag;
      }
    }
    _at = _text.size();
    return std::nullopt;
  }

  std::string_view _text;
  std::size_t _at = 0;
};

}  // namespace

bool looksLikeXspf(std::string_view text) {
  Scanner scanner(text);
  const auto root = scanner.next(nullptr);
  return root && !root->closing && root->name == "playlist";
}

std::vector<XspfTrack> xspfTracks(std::string_view text) {
  std::vector<XspfTrack> tracks;
  Scanner scanner(text);
  // Elements open from the <track> down (1 inside the track itself), none outside one; the
  // track's child being read, if any, and its text so far.
  int depth = 0;
  XspfTrack track;
  bool hasLocation = false;
  std::string_view child;
  std::string value;
  while (const auto tag = scanner.next(depth == 2 && !child.empty() ? &value : nullptr)) {
    if (depth == 0) {
      if (tag->name == "track" && !tag->closing && !tag->empty) {
        depth = 1;
        track = XspfTrack{};
        hasLocation = false;
      }
      continue;
    }
    if (tag->empty) continue;
    if (!tag->closing) {
      // A child's own markup makes it no plain value; deeper ones (an <extension>'s) are
      // no values of the track at all.
      child = depth == 1 ? tag->name : std::string_view{};
      value.clear();
      ++depth;
      continue;
    }
    if (depth == 2 && !child.empty() && tag->name == child) {
      if (child == "location" && !hasLocation) {
        track.location = web::trimmed(value);
        hasLocation = true;
      } else if (child == "title" && !track.title) {
        track.title = web::trimmed(value);
      } else if (child == "creator" && !track.creator) {
        track.creator = web::trimmed(value);
      } else if (child == "duration" && !track.durationMs) {
        track.durationMs = milliseconds(value);
      }
    }
    child = {};
    if (--depth == 0 && !track.location.empty()) tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace hv

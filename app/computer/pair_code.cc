/*
 * Reads pairing codes from loosely typed text and tidies device names. Reading trims the text,
 * takes the "code" parameter instead if the text is a link, and then normalises and checks it
 * character by character. The relay is read from the same trimmed text, so one link yields both.
 * No state is shared between calls.
 */
#include "app/computer/pair_code.h"

#include <glib.h>

#include "app/computer/poster/pairing_link.h"
#include "app/computer/protocol/pairing.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv {
namespace {

constexpr std::size_t kLongestName = 60;

bool isCodeSpace(gunichar c) {
  // U+FEFF, the byte order mark, is not white space to GLib but can come along with pasted text.
  return g_unichar_isspace(c) || c == 0xFEFF;
}

std::string trimmed(std::string_view text) {
  const char* start = text.data();
  const char* end = text.data() + text.size();
  while (start < end && isCodeSpace(g_utf8_get_char(start))) start = g_utf8_next_char(start);
  while (end > start) {
    const char* last = g_utf8_find_prev_char(start, end);
    if (!last || !isCodeSpace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(start, end);
}

// The "code" of a pairing link, or none when the text is no URL or has none.
std::optional<std::string> codeOfLink(const std::string& text) {
  // The query stays percent-encoded here because `g_uri_parse_params` decodes after splitting.
  // Decoded earlier, an escaped "&" inside a value would split it.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> code;
  if (const char* query = g_uri_get_query(uri)) {
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (params) {
      const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "code"));
      // The value belongs to the table, so it is copied before the table is released. An empty
      // "code" counts as none.
      if (value && *value) code = value;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(uri);
  return code;
}

// The 16 characters of the code the text holds, or none.
std::optional<std::string> codeCharacters(const std::string& text) {
  std::string candidate = text;
  if (auto fromLink = codeOfLink(candidate)) candidate = std::move(*fromLink);
  std::string code;
  for (const char* at = candidate.c_str(); *at; at = g_utf8_next_char(at)) {
    // Returns -1 for invalid and -2 for incomplete UTF-8. Stopping there keeps the step to the
    // next character from running past the end of the text.
    gunichar c = g_utf8_get_char_validated(at, -1);
    if (c == gunichar(-1) || c == gunichar(-2)) return std::nullopt;
    if (c == '-' || g_unichar_isspace(c)) continue;
    // Must come before the look-alikes below: "l" becomes "L" and only then "1".
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    // The letters a reader takes for digits are those digits.
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    // The range is tested before narrowing to `char`; otherwise U+0141 would be cut to 0x41 and
    // pass for "A".
    if (c > 0x7F || link::kPairCodeAlphabet.find(char(c)) == std::string_view::npos)
      return std::nullopt;
    code += char(c);
  }
  if (code.size() != link::kPairCodeLength) return std::nullopt;
  return code;
}

}  // namespace

std::string PairCode::notACode() {
  return "That isn’t a Harmovia code. It looks like " + std::string(kSample) + ".";
}

std::optional<PairCode> PairCode::read(std::string_view typed) {
  const std::string text = trimmed(typed);
  auto characters = codeCharacters(text);
  if (!characters) return std::nullopt;
  return PairCode(std::move(*characters), relayOfPairingLink(text));
}

std::string cleanDeviceName(std::string_view text) {
  const platform::GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  std::string kept;
  for (const char* at = valid.get(); *at; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    // Control characters vanish without a space in their place: "a", tab, "b" becomes "ab".
    if (c <= 0x1F || c == 0x7F) continue;
    kept.append(at, static_cast<const char*>(g_utf8_next_char(at)));
  }
  std::string name = trimmed(kept);
  if (g_utf8_strlen(name.c_str(), -1) > glong(kLongestName)) {
    const char* cut = g_utf8_offset_to_pointer(name.c_str(), kLongestName);
    // Trimmed again because the cut, counted in characters and not bytes, can fall right after a
    // space.
    name = trimmed(std::string_view(name.c_str(), cut - name.c_str()));
  }
  return name;
}

}  // namespace hv

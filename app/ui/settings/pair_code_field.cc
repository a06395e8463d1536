#include "app/ui/settings/pair_code_field.h"

#include <glib.h>

namespace hv {

std::string PairCodeFormatter::format(std::string_view, std::string_view newValue) {
  // A pairing link stays as it is written, for pairing to read its code and its relay; the
  // scheme may have been shown as a code while it was being typed.
  if (const auto colon = newValue.find(':'); colon != std::string_view::npos) {
    std::string scheme;
    for (const char c : newValue.substr(0, colon))
      if (c != '-') scheme += static_cast<char>(g_ascii_tolower(c));
    if (scheme == kLinkScheme) return scheme + std::string(newValue.substr(colon));
  }
  // Unicode upper case, as the user's letters may need it ("ß" is "SS"); only the code's
  // characters are kept of what it gives.
  gchar* upper = g_utf8_strup(newValue.data(), static_cast<gssize>(newValue.size()));
  std::string kept;
  for (const char* at = upper; *at && kept.size() < kLetters; ++at)
    if ((*at >= '0' && *at <= '9') || (*at >= 'A' && *at <= 'Z')) kept += *at;
  g_free(upper);
  std::string shown;
  for (std::size_t at = 0; at < kept.size(); at += kGroup) {
    if (at > 0) shown += '-';
    shown += kept.substr(at, kGroup);
  }
  return shown;
}

PairCodeField::PairCodeField() {
  set_placeholder_text(kHint);
  set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
  set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS | Gtk::INPUT_HINT_NO_SPELLCHECK |
                  Gtk::INPUT_HINT_NO_EMOJI);
  set_width_chars(PairCodeFormatter::kLongest);
  set_alignment(Gtk::ALIGN_CENTER);
  get_style_context()->add_class("pair-code");
  // Before the text goes in, so that the code is shown formatted and the caret put where
  // the formatted text ends (typing and pasting place it after what they inserted).
  signal_insert_text().connect(sigc::mem_fun(*this, &PairCodeField::_onInsert), false);
  // Deletions and texts set by code.
  signal_changed().connect(sigc::mem_fun(*this, &PairCodeField::_onChanged));
}

void PairCodeField::_onInsert(const Glib::ustring& text, int* position) {
  if (_formatting) return;
  g_signal_stop_emission_by_name(gobj(), "insert-text");
  const Glib::ustring old = get_text();
  Glib::ustring typed = old;
  const bool inside = *position >= 0 && static_cast<std::size_t>(*position) <= old.size();
  typed.insert(inside ? static_cast<Glib::ustring::size_type>(*position) : old.size(), text);
  const std::string shown = PairCodeFormatter::format(old.raw(), typed.raw());
  _show(shown);
  *position = static_cast<int>(Glib::ustring(shown).size());
}

void PairCodeField::_onChanged() {
  if (_formatting) return;
  const std::string text = get_text();
  const std::string shown = PairCodeFormatter::format(text, text);
  if (shown != text) _show(shown);
  set_position(-1);
}

void PairCodeField::_show(const std::string& text) {
  _formatting = true;
  set_text(text);
  _formatting = false;
}

}  // namespace hv

// The field the pairing code is typed into.
#pragma once

#include <gtkmm.h>

#include <string>
#include <string_view>

namespace hv {

/// How a pairing code shows while it is typed. Letters outside the code's alphabet stay:
/// pairing itself reads or refuses them.
class PairCodeFormatter {
 public:
  static constexpr std::size_t kLetters = 16;
  static constexpr std::size_t kGroup = 4;
  /// The longest text it gives: four groups and three dashes.
  static constexpr int kLongest = 19;

  /// The scheme of a pairing link, which names the code and the relay it pairs through.
  static constexpr std::string_view kLinkScheme = "harmovia";

  /// The value to show for the field's new value: upper case, only 0–9 and A–Z, the first
  /// 16 of them in groups of four joined by "-"; a pairing link ("harmovia:…") as written.
  /// The old value does not matter: every edit is shown afresh.
  static std::string format(std::string_view oldValue, std::string_view newValue);
};

/// A large monospaced field for a pairing code, asking for capital letters without
/// corrections or suggestions. Whatever is typed or pasted shows as `PairCodeFormatter`
/// gives it, with the caret at the end. Loop thread only.
class PairCodeField : public Gtk::Entry {
 public:
  static constexpr const char* kHint = "XXXX-XXXX-XXXX-XXXX";

  PairCodeField();

 private:
  void _onInsert(const Glib::ustring& text, int* position);
  void _onChanged();
  /// Sets the text without formatting it again.
  void _show(const std::string& text);

  bool _formatting = false;
};

}  // namespace hv

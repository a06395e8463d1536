// Small builders for the controls every screen uses, each with an accessible name.
#pragma once

#include <gtkmm.h>

#include <string>

namespace hv {

/// The least width and height of any control meant for a finger.
inline constexpr int kTouchTarget = 48;

/// Gives `widget` the name screen readers (and tests) know it by.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);
/// The name set by `setAccessibleName`, else what the toolkit derives (a button's label).
std::string accessibleName(Gtk::Widget& widget);

/// A flat button showing only an icon of `pixels`, at least `kTouchTarget` square; `tooltip`
/// is also its accessible name. Managed; it never takes the keyboard focus on click.
Gtk::Button* iconButton(const std::string& icon, int pixels, const std::string& tooltip);
/// A button with an icon and a label; `filled` makes it the page's main action.
Gtk::Button* labelButton(const std::string& icon, const std::string& label, bool filled);
/// A managed icon image of `pixels`.
Gtk::Image* icon(const std::string& name, int pixels);
/// A managed label with the given style classes (space separated).
Gtk::Label* label(const std::string& text, const std::string& classes = "");
/// A managed horizontal box padded as the theme's list rows: 20 px left and right, 4 px
/// above and below.
Gtk::Box* listRow(int spacing);

}  // namespace hv

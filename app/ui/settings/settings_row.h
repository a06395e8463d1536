// The rows the settings list is made of.
#pragma once

#include <gtkmm.h>

#include <string>

namespace hv {

/// One row of the settings list: an icon, a title with an optional text under it, and an
/// optional control at the end. Its texts may change after it is built. Loop thread only.
class SettingsRow : public Gtk::Box {
 public:
  SettingsRow(const std::string& iconName, const std::string& title, const std::string& text = "");

  void setTitle(const std::string& title);
  /// An empty text hides the line.
  void setText(const std::string& text);
  /// Puts `lead` (managed or owned elsewhere), a small mark such as a status dot, before
  /// the text.
  void setTextLead(Gtk::Widget& lead);
  /// Puts `control` (managed or owned elsewhere) at the end of the row.
  void setEnd(Gtk::Widget& control);

  Gtk::Image& image() { return *_image; }
  Gtk::Label& title() { return _title; }
  Gtk::Label& text() { return _text; }

 private:
  Gtk::Image* _image = nullptr;
  Gtk::Box _words{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Box _textLine{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _text;
};

/// A row the user taps: a flat button holding a `SettingsRow`, named after its title.
class SettingsButtonRow : public Gtk::Button {
 public:
  SettingsButtonRow(const std::string& iconName, const std::string& title,
                    const std::string& text = "");

  SettingsRow& row() { return _row; }

 private:
  SettingsRow _row;
};

/// A section's heading: its title in a medium title style, in the primary colour. Managed.
Gtk::Label* sectionHeading(const std::string& title);

}  // namespace hv

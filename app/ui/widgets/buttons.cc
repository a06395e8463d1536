/*
 * Builds managed widgets with the shared sizes, style classes and accessible names. The two button
 * builders put together the smaller ones, icon and label, and name the result through
 * setAccessibleName.
 */
#include "app/ui/widgets/buttons.h"

#include <sstream>

namespace hv {
namespace {

// Reading words from a stream splits at any run of white space, so an empty string adds no class.
void addClasses(Gtk::Widget& widget, const std::string& classes) {
  std::istringstream words(classes);
  for (std::string word; words >> word;) widget.get_style_context()->add_class(word);
}

}  // namespace

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  if (auto accessible = widget.get_accessible()) accessible->set_name(name);
}

std::string accessibleName(Gtk::Widget& widget) {
  auto accessible = widget.get_accessible();
  return accessible ? std::string(accessible->get_name()) : std::string();
}

Gtk::Image* icon(const std::string& name, int pixels) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  // The pixel size overrides the named icon size given above.
  image->set_pixel_size(pixels);
  image->show();
  return image;
}

// Unlike the other builders this one does not show its widget: the caller must, once the row is
// filled.
Gtk::Box* listRow(int spacing) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing);
  row->set_margin_start(20);
  row->set_margin_end(20);
  row->set_margin_top(4);
  row->set_margin_bottom(4);
  return row;
}

Gtk::Label* label(const std::string& text, const std::string& classes) {
  auto* made = Gtk::make_managed<Gtk::Label>(text);
  addClasses(*made, classes);
  made->show();
  return made;
}

Gtk::Button* iconButton(const std::string& iconName, int pixels, const std::string& tooltip) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image(*icon(iconName, pixels));
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_focus_on_click(false);
  button->set_tooltip_text(tooltip);
  // A minimum, not a fixed size: a 20 pixel icon still gets a 48 pixel target.
  button->set_size_request(kTouchTarget, kTouchTarget);
  button->get_style_context()->add_class("icon-button");
  // The button holds no text a screen reader could take a name from.
  setAccessibleName(*button, tooltip);
  button->show();
  return button;
}

Gtk::Button* labelButton(const std::string& iconName, const std::string& text, bool filled) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->pack_start(*icon(iconName, 24), Gtk::PACK_SHRINK);
  row->pack_start(*label(text), Gtk::PACK_SHRINK);
  // Keeps icon and text together in the middle when the button is stretched.
  row->set_halign(Gtk::ALIGN_CENTER);
  row->show();
  button->add(*row);
  button->set_focus_on_click(false);
  button->get_style_context()->add_class(filled ? "filled-button" : "outlined-button");
  setAccessibleName(*button, text);
  button->show();
  return button;
}

}  // namespace hv

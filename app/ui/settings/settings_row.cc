/*
 * Builds the widgets of the settings list: a plain row, a tappable row and a section heading. A
 * row packs its icon first, then a column with the title above a text line, and leaves its end
 * free for a control added later. The tappable row is a button with a plain row as its child, so
 * both kinds get their layout from the same constructor.
 */
#include "app/ui/settings/settings_row.h"

#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

constexpr int kIconPixels = 24;
constexpr int kRowMargin = 12;
constexpr int kSideMargin = 24;

// A tappable row spans the list like the other rows: no button frame or padding of its
// own, so its icon and texts line up with theirs.
Glib::RefPtr<Gtk::CssProvider> buttonRowStyle() {
  // Parsed on the first call and shared by later ones, so the rows don't each load the same CSS.
  static const auto style = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("button { padding: 0; border-radius: 0; border: none; }");
    return provider;
  }();
  return style;
}

}  // namespace

SettingsRow::SettingsRow(const std::string& iconName, const std::string& title,
                         const std::string& text)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 20) {
  set_margin_top(kRowMargin);
  set_margin_bottom(kRowMargin);
  set_margin_start(kSideMargin);
  set_margin_end(kSideMargin);
  _image = icon(iconName, kIconPixels);
  _image->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*_image, Gtk::PACK_SHRINK);
  for (auto* line : {&_title, &_text}) {
    line->set_xalign(0);
    line->set_line_wrap(true);
    line->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  }
  _text.get_style_context()->add_class("secondary");
  _words.set_valign(Gtk::ALIGN_CENTER);
  _words.pack_start(_title, Gtk::PACK_SHRINK);
  _textLine.pack_start(_text, Gtk::PACK_EXPAND_WIDGET);
  _words.pack_start(_textLine, Gtk::PACK_SHRINK);
  pack_start(_words, Gtk::PACK_EXPAND_WIDGET);
  // Has to come before setText: show_all makes the text line visible too, and an empty text must
  // hide it again afterwards.
  show_all();
  setTitle(title);
  setText(text);
}

void SettingsRow::setTitle(const std::string& title) {
  _title.set_text(title);
}

void SettingsRow::setText(const std::string& text) {
  _text.set_text(text);
  // Hides the whole box, so a mark added by setTextLead disappears along with an empty text.
  _textLine.set_visible(!text.empty());
}

void SettingsRow::setTextLead(Gtk::Widget& lead) {
  lead.set_valign(Gtk::ALIGN_CENTER);
  _textLine.pack_start(lead, Gtk::PACK_SHRINK);
  // pack_start places the mark after the text already packed, so it is moved to position 0.
  _textLine.reorder_child(lead, 0);
  lead.show();
}

void SettingsRow::setEnd(Gtk::Widget& control) {
  control.set_valign(Gtk::ALIGN_CENTER);
  pack_end(control, Gtk::PACK_SHRINK);
  control.show();
}

SettingsButtonRow::SettingsButtonRow(const std::string& iconName, const std::string& title,
                                     const std::string& text)
    : _row(iconName, title, text) {
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  // Added to this button's own style context, so other buttons keep their frame and padding.
  get_style_context()->add_provider(buttonRowStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  add(_row);
  setAccessibleName(*this, title);
  show();
}

Gtk::Label* sectionHeading(const std::string& title) {
  auto* heading = label(title, "primary");
  heading->set_xalign(0);
  heading->set_margin_start(24);
  heading->set_margin_top(28);
  heading->set_margin_bottom(4);
  Pango::AttrList attributes;
  // A factor on the label's normal font size, so the heading scales with it.
  auto size = Pango::Attribute::create_attr_scale(1.25);
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
  attributes.insert(size);
  attributes.insert(weight);
  heading->set_attributes(attributes);
  return heading;
}

}  // namespace hv

#include "app/ui/widgets/overlay_host.h"

#include <algorithm>

namespace hv {

OverlayHost::OverlayHost() {
  _messageBar.set_margin_bottom(16);
  add_overlay(_messageBar);
  signal_get_child_position().connect(sigc::mem_fun(*this, &OverlayHost::onChildPosition), false);
}

OverlayHost::~OverlayHost() {
  for (const Open& open : _open)
    if (open.focusBefore) g_object_unref(open.focusBefore);
}

OverlayHost* OverlayHost::of(Gtk::Widget& widget) {
  for (Gtk::Widget* at = &widget; at; at = at->get_parent())
    if (auto* host = dynamic_cast<OverlayHost*>(at)) return host;
  return nullptr;
}

void OverlayHost::showSheet(BottomSheet& sheet) {
  auto* backdrop = Gtk::make_managed<Gtk::EventBox>();
  backdrop->get_style_context()->add_class("sheet-backdrop");
  // Painted by hand rather than through a window of its own: such a window is drawn above
  // the layers over it, and the sheet came out dimmed by its own backdrop.
  backdrop->set_visible_window(false);
  backdrop->signal_draw().connect([backdrop](const Cairo::RefPtr<Cairo::Context>& cr) {
    backdrop->get_style_context()->render_background(cr, 0, 0, backdrop->get_allocated_width(),
                                                     backdrop->get_allocated_height());
    return false;
  });
  backdrop->signal_button_release_event().connect([&sheet](GdkEventButton*) {
    sheet.close();
    return true;
  });
  backdrop->show();
  add_overlay(*backdrop);
  add_overlay(sheet);
  sheet.show();
  // The message bar stays above the sheets.
  reorder_overlay(_messageBar, -1);
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  GtkWidget* focusBefore = focus ? GTK_WIDGET(g_object_ref(focus->gobj())) : nullptr;
  _open.push_back({&sheet, backdrop, focusBefore});
  sheet.child_focus(Gtk::DIR_TAB_FORWARD);
  sheet.signalClosed().connect([this, &sheet] {
    // After the event that closed it: the sheet may be closing from its own button. The
    // idle call goes with the host, should the host go first.
    Glib::signal_idle().connect_once(
        sigc::bind(sigc::mem_fun(*this, &OverlayHost::takeAway), &sheet));
  });
}

bool OverlayHost::closeTopSheet() {
  BottomSheet* sheet = topSheet();
  if (!sheet) return false;
  sheet->close();
  return true;
}

BottomSheet* OverlayHost::topSheet() const {
  for (auto it = _open.rbegin(); it != _open.rend(); ++it)
    if (!it->sheet->closing()) return it->sheet;
  return nullptr;
}

void OverlayHost::takeAway(BottomSheet* sheet) {
  auto it = std::find_if(_open.begin(), _open.end(),
                         [sheet](const Open& open) { return open.sheet == sheet; });
  if (it == _open.end()) return;
  Open open = *it;
  _open.erase(it);
  // Managed widgets outlive a plain remove: delete them, which also takes them out.
  delete open.sheet;
  delete open.backdrop;
  if (open.focusBefore) {
    if (gtk_widget_get_mapped(open.focusBefore)) gtk_widget_grab_focus(open.focusBefore);
    g_object_unref(open.focusBefore);
  }
}

bool OverlayHost::onChildPosition(Gtk::Widget* child, Gdk::Rectangle& place) {
  auto* sheet = dynamic_cast<BottomSheet*>(child);
  if (!sheet) return false;
  const int width = get_allocated_width(), height = get_allocated_height();
  const int sheetWidth = std::min(width, kMaxSheetWidth);
  const int sheetHeight = static_cast<int>(height * sheet->heightShare());
  place = Gdk::Rectangle((width - sheetWidth) / 2, height - sheetHeight, sheetWidth, sheetHeight);
  return true;
}

}  // namespace hv

/*
 * Builds the title bar and finds a page's navigator by walking up the widget tree, a lookup that
 * the back button and `pushPage` share.
 */
#include "app/ui/library/page_parts.h"

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/navigator.h"

namespace hv {

Gtk::Box* titleBar(const std::string& title, Gtk::Widget* end, bool withBack) {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->get_style_context()->add_class("title-bar");
  bar->set_margin_start(withBack ? 8 : 24);
  bar->set_margin_end(16);
  bar->set_margin_top(12);
  bar->set_margin_bottom(8);
  if (withBack) {
    auto* back = iconButton("go-previous-symbolic", 32, "Back");
    back->set_size_request(56, 56);
    back->signal_clicked().connect([back] {
      // Looked up at the click, because the bar has no parent yet while it is being built. Outside
      // a navigator the click does nothing.
      if (auto* navigator = navigatorOf(*back)) navigator->pop();
    });
    bar->pack_start(*back, Gtk::PACK_SHRINK);
  }
  auto* heading = label(title, "page-title");
  heading->set_xalign(0);
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  heading->set_valign(Gtk::ALIGN_CENTER);
  bar->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  if (end) {
    end->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_end(*end, Gtk::PACK_SHRINK);
  }
  bar->set_size_request(-1, 64);
  bar->show();
  return bar;
}

Navigator* navigatorOf(Gtk::Widget& widget) {
  // Starts at the parent, so a navigator passed in gives the one around it, not itself.
  for (Gtk::Widget* at = widget.get_parent(); at; at = at->get_parent())
    if (auto* navigator = dynamic_cast<Navigator*>(at)) return navigator;
  return nullptr;
}

void pushPage(Gtk::Widget& from, Gtk::Widget& page) {
  if (auto* navigator = navigatorOf(from))
    navigator->push(page);
  else
    delete &page;  // managed and never added: nothing else would free it
}

}  // namespace hv

// Pieces every library page is made of: the title bar, opening a detail page, counts.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/ui/widgets/counts.h"

namespace hv {

class Navigator;

/// A page's title bar: a back button when `withBack` (it closes the page), the title,
/// and `end` (managed, may be null) at the far end. Managed.
Gtk::Box* titleBar(const std::string& title, Gtk::Widget* end = nullptr, bool withBack = false);

/// The navigator `widget` is shown in, or null.
Navigator* navigatorOf(Gtk::Widget& widget);
/// Opens `page` (managed) on the navigator `from` is shown in; deletes it when there is
/// none.
void pushPage(Gtk::Widget& from, Gtk::Widget& page);

}  // namespace hv

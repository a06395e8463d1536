// A slider inside a scrolled page leaves the mouse wheel to the page.
#pragma once

#include <gtkmm.h>

namespace hv {

/// Turns of the wheel over `slider` scroll the page it sits in instead of moving it, so
/// scrolling down a page never changes a setting on the way; dragging, clicks and the
/// keyboard still move it. Loop thread only.
void leaveWheelToPage(Gtk::Range& slider);

}  // namespace hv

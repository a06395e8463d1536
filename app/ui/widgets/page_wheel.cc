/*
 * Redirects a slider's scroll events to the vertical adjustment of the nearest scrolled window
 * around it. The handler is connected ahead of the slider's default one and reports each event as
 * handled, so the slider's value stays put even when no such window is found.
 */
#include "app/ui/widgets/page_wheel.h"

#include <algorithm>
#include <cmath>

namespace hv {

void leaveWheelToPage(Gtk::Range& slider) {
  slider.signal_scroll_event().connect(
      [&slider](GdkEventScroll* event) {
        Gtk::Widget* ancestor = slider.get_parent();
        while (ancestor && !dynamic_cast<Gtk::ScrolledWindow*>(ancestor))
          ancestor = ancestor->get_parent();
        auto* page = dynamic_cast<Gtk::ScrolledWindow*>(ancestor);
        if (!page) return true;
        auto adjustment = page->get_vadjustment();
        // The step GTK itself scrolls a page by for one notch.
        const double step = std::pow(adjustment->get_page_size(), 2.0 / 3.0);
        double notches = 0;
        if (event->direction == GDK_SCROLL_DOWN) notches = 1;
        if (event->direction == GDK_SCROLL_UP) notches = -1;
        if (event->direction == GDK_SCROLL_SMOOTH) notches = event->delta_y;
        const double top = adjustment->get_upper() - adjustment->get_page_size();
        // A page 1000 high moves by 100 a notch. The inner max keeps clamp's upper bound from
        // falling below its lower one when the content is shorter than the page.
        adjustment->set_value(std::clamp(adjustment->get_value() + notches * step,
                                         adjustment->get_lower(),
                                         std::max(adjustment->get_lower(), top)));
        return true;
      },
      false);
}

}  // namespace hv

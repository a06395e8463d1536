// The look of the whole interface.
#pragma once

#include <gdkmm/screen.h>

namespace hv {

/// The style sheet of the interface; its rules apply under the "harmovia" style class.
extern const char* const kThemeCss;

/// Puts the dark theme and the style sheet into effect on `screen`, once per screen.
void installTheme(const Glib::RefPtr<Gdk::Screen>& screen);

}  // namespace hv

/*
 * Applies the built-in stylesheet and the dark preference to a screen, at most once for each
 * screen.
 */
#include "app/ui/theme.h"

#include <gtkmm.h>

#include "app/async/diagnostic.h"

namespace hv {

const char* const kThemeCss =
#include "theme.css.inc"
    ;

void installTheme(const Glib::RefPtr<Gdk::Screen>& screen) {
  if (!screen || screen->get_data("harmovia-theme")) return;
  // Marked before the stylesheet is parsed, so one that fails is reported once and not tried again
  // on later calls.
  screen->set_data("harmovia-theme", reinterpret_cast<void*>(1));
  Gtk::Settings::get_for_screen(screen)->property_gtk_application_prefer_dark_theme() = true;
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(kThemeCss);
  } catch (const Glib::Error& error) {
    printDiagnostic("Theme unreadable: " + std::string(error.what()));
    return;
  }
  // Application priority overrides the desktop theme but still yields to the user's own
  // stylesheet.
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace hv

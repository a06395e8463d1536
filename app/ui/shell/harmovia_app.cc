#include "app/ui/shell/harmovia_app.h"

#include "app/ui/theme.h"

namespace hv {

HarmoviaApp::HarmoviaApp(AppServices& services) : _shell(services) {
  get_style_context()->add_class("harmovia");
  installTheme(get_screen());
  add(_shell);
  show();
}

void HarmoviaApp::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  OverlayHost::on_screen_changed(previous);
  installTheme(get_screen());
}

void HarmoviaApp::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  OverlayHost::on_hierarchy_changed(previousToplevel);
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->set_title(kTitle);
}

// An overlay draws no background of its own: without this the page area would show
// whatever the host window paints instead of the theme's surface colour.
bool HarmoviaApp::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  get_style_context()->render_background(cr, 0, 0, get_allocated_width(), get_allocated_height());
  return OverlayHost::on_draw(cr);
}

AppShell& showHarmoviaApp(Gtk::Container& root, AppServices& services) {
  for (auto* child : root.get_children()) root.remove(*child);
  auto* app = Gtk::make_managed<HarmoviaApp>(services);
  root.add(*app);
  return app->shell();
}

}  // namespace hv

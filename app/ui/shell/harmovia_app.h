// The root of the interface: the look, the title and the shell.
#pragma once

#include <gtkmm.h>

#include "app/ui/app_services.h"
#include "app/ui/shell/app_shell.h"
#include "app/ui/widgets/overlay_host.h"

namespace hv {

/// Puts the theme into effect, names the window "Harmovia" and shows the shell with the
/// layer for sheets and messages over it. Loop thread only.
class HarmoviaApp : public OverlayHost {
 public:
  static constexpr const char* kTitle = "Harmovia";

  explicit HarmoviaApp(AppServices& services);

  AppShell& shell() { return _shell; }

 protected:
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  AppShell _shell;
};

/// Builds the interface into `root` (which holds nothing else) and gives the shell.
AppShell& showHarmoviaApp(Gtk::Container& root, AppServices& services);

}  // namespace hv

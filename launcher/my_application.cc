/*
 * Takes the command line over from GIO, then builds one window around a view that runs the
 * application library. The arguments are stored before activation, because activation copies them
 * into the project from which the view is constructed. The window stays hidden until the view
 * reports its first frame, so the view is realized by hand and its plugins are registered while
 * nothing is on screen yet.
 */
#include "launcher/my_application.h"

#include <gdk/gdk.h>

#include <algorithm>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "launcher/plugin_registrant.h"

namespace hv::launcher {
namespace {

constexpr const char* kWindowTitle = "Harmovia";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr const char* kViewBackground = "#000000";
constexpr const char* kApplicationLibrary = "libharmovia-app.so";
// Only under this window manager does a header bar look native on X11.
constexpr const char* kHeaderBarWindowManager = "GNOME Shell";

// Off X11, as on Wayland, the answer is yes. g_strcmp0 also accepts a null name.
bool wantsHeaderBar(Gtk::Window& window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window.gobj());
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* manager = gdk_x11_screen_get_window_manager_name(screen);
    return g_strcmp0(manager, kHeaderBarWindowManager) == 0;
  }
#endif
  return true;
}

// The usual size, made smaller where the screen is: a car's head unit may have 800 × 480
// and no window manager to fit a larger window in.
void fitDefaultSize(Gtk::Window& window) {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  auto display = Gdk::Display::get_default();
  auto monitor = display ? display->get_primary_monitor() : Glib::RefPtr<Gdk::Monitor>();
  // Wayland reports no primary monitor, so the first one stands in.
  if (!monitor && display && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
  if (monitor) {
    Gdk::Rectangle area;
    monitor->get_workarea(area);
    // Each side is limited on its own: a work area of 1920 × 440 gives 1280 × 440. An empty area
    // leaves the default.
    if (area.get_width() > 0) width = std::min(width, area.get_width());
    if (area.get_height() > 0) height = std::min(height, area.get_height());
  }
  window.set_default_size(width, height);
}

std::filesystem::path programPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() / "harmovia" : path;
}

}  // namespace

Glib::RefPtr<MyApplication> MyApplication::create() {
  return Glib::RefPtr<MyApplication>(new MyApplication());
}

MyApplication::MyApplication() : Gtk::Application(kApplicationId, Gio::APPLICATION_NON_UNIQUE) {}

// Returning true tells GIO the command line is dealt with; run() then keeps looping only while
// something, here the added window, holds the application.
bool MyApplication::local_command_line_vfunc(char**& arguments, int& exit_status) {
  _arguments.clear();
  // Skips the program name; a null or empty array stores nothing.
  for (char** argument = arguments && arguments[0] ? arguments + 1 : arguments;
       argument && *argument; ++argument)
    _arguments.emplace_back(*argument);

  try {
    // Activation requires a registered application, and registering runs the start-up step that
    // initialises GTK.
    register_application();
  } catch (const Glib::Error& error) {
    g_warning("Failed to register: %s", error.what().c_str());
    exit_status = 1;
    return true;
  }
  activate();
  exit_status = 0;
  return true;
}

void MyApplication::useTitleBar(Gtk::Window& window) {
  window.set_title(kWindowTitle);
  if (!wantsHeaderBar(window)) return;
  auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
  bar->set_title(kWindowTitle);
  bar->set_show_close_button(true);
  bar->show();
  window.set_titlebar(*bar);
}

void MyApplication::on_activate() {
  _window = std::make_unique<Gtk::ApplicationWindow>();
  add_window(*_window);
  // A title bar has to be set before the window is realized, which happens below.
  useTitleBar(*_window);
  fitDefaultSize(*_window);

  _project = embedding::Project::besideProgram(programPath(), kApplicationLibrary);
  _project->setEntryPointArguments(_arguments);

  auto* view = Gtk::make_managed<embedding::View>(*_project);
  view->setBackgroundColor(Gdk::RGBA(kViewBackground));
  view->show();
  _window->add(*view);
  // Shown only once the view has its first frame, never as an empty rectangle.
  // The keyboard then starts on the application's first control.
  view->signalFirstFrame().connect([this, view] {
    _window->show();
    if (!_window->get_focus()) view->child_focus(Gtk::DIR_TAB_FORWARD);
  });
  // Showing waits for a frame, and a hidden window would not realize its view by itself. This
  // creates the view's GDK window, and those of its parents, without showing them.
  gtk_widget_realize(GTK_WIDGET(view->gobj()));

  registerPlugins(view->pluginRegistry());
}

}  // namespace hv::launcher

#include "plugins/file_chooser/file_chooser_plugin.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <algorithm>

#include "app/async/completer.h"
#include "app/platform/directory_chooser.h"
#include "app/platform/facility_registry.h"

namespace hv::plugins {
namespace {

// Where no portal asks, GTK shows its own dialog at the size it last had (1096 × 822 at
// first): on a smaller screen, such as a car's 800 × 480, its buttons would lie outside.
void fitOnScreen(GtkWindow* parent) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* each = windows; each; each = each->next) {
    GtkWindow* window = GTK_WINDOW(each->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent)
      continue;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor =
        parent && gtk_widget_get_window(GTK_WIDGET(parent))
            ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(parent)))
            : gdk_display_get_monitor(display, 0);
    if (!monitor) continue;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width <= area.width && height <= area.height) continue;
    gtk_window_resize(window, std::min(width, area.width), std::min(height, area.height));
    gtk_window_move(window, area.x, area.y);
  }
  g_list_free(windows);
}

/// Asks through GtkFileChooserNative, so desktop portals are used where present.
class NativeDirectoryChooser final : public platform::DirectoryChooser {
 public:
  explicit NativeDirectoryChooser(Gtk::Widget& view) : _view(view) {}

  Task<std::optional<std::string>> chooseDirectory(std::string title) override {
    GtkWidget* toplevel = gtk_widget_get_toplevel(_view.gobj());
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* answer = new Completer<std::optional<std::string>>();
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), answer);
    // A typed path is taken only in a real folder, never in "Recent".
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    fitOnScreen(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
    Completer<std::optional<std::string>> result = *answer;
    co_return co_await result;
  }

 private:
  // The dialog owns the completer and itself until the user answers.
  static void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Completer<std::optional<std::string>>> answer(
        static_cast<Completer<std::optional<std::string>>*>(data));
    // Stays empty on cancel, or when the choice has no local file name, so the caller gets
    // nullopt.
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = name;
        g_free(name);
      }
    }
    answer->complete(std::move(folder));
    // Drops the reference from gtk_file_chooser_native_new, which the caller owns; without this
    // each request would leak a dialog.
    g_object_unref(dialog);
  }

  // Not owned: the view must still exist whenever a folder is asked for.
  Gtk::Widget& _view;
};

}  // namespace

void registerFileChooserPlugin(embedding::PluginRegistrar& registrar) {
  registrar.facilities().provide<platform::DirectoryChooser>(
      std::make_shared<NativeDirectoryChooser>(registrar.view()));
}

}  // namespace hv::plugins

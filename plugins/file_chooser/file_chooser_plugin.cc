/*
 * Offers the desktop's folder dialog as an awaitable directory chooser. Registration hands the
 * facility registry a chooser bound to the registrar's view; each request opens a dialog, and its
 * response signal completes the waiting coroutine.
 */
#include "plugins/file_chooser/file_chooser_plugin.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include "app/async/completer.h"
#include "app/platform/directory_chooser.h"
#include "app/platform/facility_registry.h"

namespace hv::plugins {
namespace {

/// Asks through GtkFileChooserNative, so desktop portals are used where present.
class NativeDirectoryChooser final : public platform::DirectoryChooser {
 public:
  explicit NativeDirectoryChooser(Gtk::Widget& view) : _view(view) {}

  Task<std::optional<std::string>> chooseDirectory(std::string title) override {
    GtkWidget* toplevel = gtk_widget_get_toplevel(_view.gobj());
    // Without a real toplevel window the dialog opens with no parent.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* answer = new Completer<std::optional<std::string>>();
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), answer);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // onResponse deletes the heap completer, so the coroutine awaits its own copy.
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

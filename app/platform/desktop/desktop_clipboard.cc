#include "app/platform/desktop/desktop_clipboard.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "app/async/completer.h"

namespace hv::platform {

void DesktopClipboard::setText(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) throw std::runtime_error(kNoClipboard);
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // GTK keeps a copy and answers other programs from it; it also lets a clipboard manager
  // keep the text after the process ends.
  gtk_clipboard_set_text(clipboard, text.c_str(), -1);
}

Task<std::optional<std::string>> DesktopClipboard::text() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) co_return std::nullopt;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // GTK always calls back, with no text when the owner does not answer; the completer is
  // on the heap so that the answer has somewhere to go even when the waiter was dropped.
  auto* answer = new Completer<std::optional<std::string>>();
  Completer<std::optional<std::string>> waiting = *answer;
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* completer = static_cast<Completer<std::optional<std::string>>*>(data);
        completer->complete(text ? std::optional<std::string>(text) : std::nullopt);
        delete completer;
      },
      answer);
  co_return co_await waiting;
}

}  // namespace hv::platform

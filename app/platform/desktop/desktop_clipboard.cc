#include "app/platform/desktop/desktop_clipboard.h"

#include <gtk/gtk.h>

#include <stdexcept>

namespace hv::platform {

void DesktopClipboard::setText(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) throw std::runtime_error(kNoClipboard);
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // GTK keeps a copy and answers other programs from it; it also lets a clipboard manager
  // keep the text after the process ends.
  gtk_clipboard_set_text(clipboard, text.c_str(), -1);
}

}  // namespace hv::platform

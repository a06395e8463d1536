// What a page of songs shows while the library has none.
#pragma once

#include <gtkmm.h>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/ui/app_services.h"

namespace hv {

/// A drive icon and "No music found" with "Rescan" and "Play from a web address", or the
/// scan's progress while the library is being read. Follows the library. Loop thread only.
class EmptyLibrary : public Gtk::Box {
 public:
  static constexpr const char* kNoMusic = "No music found";
  static constexpr const char* kHint =
      "Add the folders your music is in under Settings \u2192 \u201cAdd a music folder\u201d, "
      "or play music from a web address.";

  explicit EmptyLibrary(AppServices& services);

 private:
  void _follow();
  Task<void> _rescan();

  AppServices& _s;
  Gtk::Label _headline;
  Gtk::Label _hint;
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL, 16};
  Subscription _libraryListener;
  TaskScope _rescanning;
};

}  // namespace hv

// The "Up next" sheet: the queued songs, then the list songs that follow.
#pragma once

#include <gtkmm.h>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/ui/app_services.h"

namespace hv {

/// What the sheet lists; rebuilt whenever the queue or the current song changes. Loop
/// thread only.
class UpNextList : public Gtk::ScrolledWindow {
 public:
  static constexpr const char* kNothingQueued =
      "Nothing queued. Use \u201cAdd to queue\u201d on a song, album or artist, and it plays "
      "next.";
  static constexpr const char* kPlayingNext = "Playing next";
  static constexpr const char* kThenContinuing = "Then continuing with";

  explicit UpNextList(AppServices& services);

 private:
  void _rebuildSoon();
  void _runPendingRebuild();
  void _rebuild();

  AppServices& _s;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 4};
  bool _rebuildPending = false;
  std::vector<Subscription> _listeners;
};

/// Opens the "Up next" sheet over the screen `from` is shown in; completes when it closes.
Task<void> showUpNext(Gtk::Widget& from, AppServices& services);

}  // namespace hv

// The "Up next" sheet: the queued songs, then the list songs that follow.
#pragma once

#include <gtkmm.h>

#include <vector>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/ui/app_services.h"
#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/tap_target.h"
#include "app/ui/widgets/cover_art.h"

namespace hv {

/// One song of the sheet: its cover, title and artist and, for a queued song, a button
/// that takes it out of the queue. A tap or Enter plays the song now; on a queued song,
/// Delete takes it out and Right reaches its button. Shows another song in place when the
/// queue moves. Loop thread only.
class UpNextRow : public TapTarget {
 public:
  static constexpr const char* kRemove = "Remove from queue";

  /// Shows `song`, the queue's song at `position` when `removable`: such rows carry the
  /// remove button, which removes the song at their position.
  UpNextRow(AppServices& services, TrackRef song, int position, int coverPixels, bool removable);

  /// Shows `song`, the queue's song at `position` (for removable rows).
  void setSong(TrackRef song, int position);
  const TrackRef& song() const { return _song; }

 protected:
  void onTap() override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  AppServices& _s;
  TrackRef _song;
  int _position = 0;
  bool _queued = false;
  Gtk::Button* _remove = nullptr;
  CoverArt _cover;
  Gtk::Label _title;
  Gtk::Label _artist;
};

/// What the sheet lists: the queue as a lazy list, so 100,000 queued songs open as fast as
/// three, then the list songs that follow. When the queue or the current song changes the
/// rows made show their new songs in place; none is made again. Loop thread only.
class UpNextList : public LazyGrid {
 public:
  static constexpr const char* kTitle = "Up next";
  static constexpr const char* kClear = "Clear queue";
  static constexpr const char* kClose = "Close";
  static constexpr const char* kNothingQueued =
      "Nothing queued. Use \u201cAdd to queue\u201d on a song, album or artist, and it plays "
      "next.";
  static constexpr const char* kPlayingNext = "Playing next";
  static constexpr const char* kThenContinuing = "Then continuing with";

  explicit UpNextList(AppServices& services);

  /// The row of queued song `index` when it is made.
  UpNextRow* queuedRow(int index) const;
  /// The rows of the list songs that follow, those shown first.
  const std::vector<UpNextRow*>& comingRows() const { return _coming; }
  /// Where the keyboard starts: closing is harmless, clearing the queue is not.
  Gtk::Button& closeButton() { return *_close; }

 private:
  Gtk::Widget* _makeHeader();
  Gtk::Widget* _makeFooter();
  UpNextRow* _makeQueuedRow(int index);
  void _refreshSoon();
  void _runPendingRefresh();
  void _refresh();

  AppServices& _s;
  Gtk::Button* _clear = nullptr;
  Gtk::Button* _close = nullptr;
  Gtk::Label* _nothingQueued = nullptr;
  Gtk::Box* _footer = nullptr;
  Gtk::Label* _then = nullptr;
  std::vector<UpNextRow*> _coming;
  bool _refreshPending = false;
  std::vector<Subscription> _listeners;
};

/// Opens the "Up next" sheet over the screen `from` is shown in; completes when it closes.
Task<void> showUpNext(Gtk::Widget& from, AppServices& services);

}  // namespace hv

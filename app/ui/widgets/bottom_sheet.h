// A modal sheet that rises from the bottom edge over the current screen.
#pragma once

#include <gtkmm.h>

namespace hv {

/// A drag handle over `content`, shown by `OverlayHost::showSheet`. Closes when the user
/// drags the handle down, taps outside, presses Escape, or `close` is called; then it is
/// destroyed. Loop thread only.
class BottomSheet : public Gtk::Box {
 public:
  /// `heightShare` of the host's height, 0 to 1.
  explicit BottomSheet(Gtk::Widget& content, double heightShare = 0.75);

  double heightShare() const { return _heightShare; }
  /// Asks the host to take the sheet away (after the current event).
  void close();
  bool closing() const { return _closing; }
  ~BottomSheet() override;

  /// Emitted once, when the sheet starts closing.
  sigc::signal<void()>& signalClosed() { return _closed; }
  /// Emitted when the sheet is destroyed, closed or not (its window went, say).
  sigc::signal<void()>& signalGone() { return _gone; }

 private:
  Glib::RefPtr<Gtk::GestureDrag> _drag;
  Gtk::EventBox _handleArea;
  double _heightShare;
  bool _closing = false;
  sigc::signal<void()> _closed;
  sigc::signal<void()> _gone;
};

}  // namespace hv

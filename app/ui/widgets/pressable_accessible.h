// What a screen reader is told of a box that acts when pressed (a card, a row, a rail
// item): a push button with one "click" action that does what a click does.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace hv {

/// Owned by the widget it describes, which returns `object()` from its
/// `get_accessible_vfunc`. The action runs `press` from the main loop, after the screen
/// reader's request has been answered. Loop thread only.
class PressableAccessible {
 public:
  PressableAccessible(Gtk::Widget& widget, std::function<void()> press);
  /// Leaves the accessible object without its widget, for readers still holding it.
  ~PressableAccessible();
  PressableAccessible(const PressableAccessible&) = delete;
  PressableAccessible& operator=(const PressableAccessible&) = delete;

  /// Made on first use.
  Glib::RefPtr<Atk::Object> object();
  /// Marks it as the current one of its group (the destination shown, say).
  void setSelected(bool selected);

 private:
  Gtk::Widget& _widget;
  std::function<void()> _press;
  Glib::RefPtr<Atk::Object> _object;
  bool _selected = false;
};

}  // namespace hv

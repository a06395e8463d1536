// What every album, artist, genre and song of the library pages answers to: a tap, and a
// long press for the play options.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/ui/widgets/pressable_accessible.h"

namespace hv {

/// An event box that runs `onTap` on a primary click or Enter, and `onLongPress` on a
/// long press, a secondary click or the Menu key. A press that turned into a long press
/// or a drag is no tap. Loop thread only.
class TapTarget : public Gtk::EventBox {
 public:
  TapTarget();

  /// What a tap does (also for keyboard users and tests).
  void tap() { onTap(); }
  /// Tells screen readers everything the target shows, `lines` in order.
  void setText(const std::vector<std::string>& lines);
  void longPress() { onLongPress(); }

 protected:
  virtual void onTap() = 0;
  virtual void onLongPress() {}
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override { return _accessible.object(); }

 private:
  Glib::RefPtr<Gtk::GestureMultiPress> _press;
  Glib::RefPtr<Gtk::GestureLongPress> _hold;
  bool _held = false;
  // A screen reader's click is a tap.
  PressableAccessible _accessible{*this, [this] { onTap(); }};
};

}  // namespace hv

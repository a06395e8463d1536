/*
 * Turns pointer gestures and key presses on an event box into two virtual calls, onTap and
 * onLongPress. The two gestures share _held: a press clears it, a long press or secondary click
 * sets it, and the release reads it to decide whether a tap is still due.
 */
#include "app/ui/library/tap_target.h"

#include "app/ui/widgets/buttons.h"

namespace hv {

TapTarget::TapTarget() {
  set_can_focus(true);
  get_style_context()->add_class("tap-target");
  set_visible_window(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  _press = Gtk::GestureMultiPress::create(*this);
  // Button 0 means any button; the gesture otherwise listens to the primary one alone and would
  // miss secondary clicks.
  _press->set_button(0);
  _press->signal_pressed().connect([this](int, double, double) {
    _held = false;
    if (_press->get_current_button() == GDK_BUTTON_SECONDARY) {
      _held = true;
      onLongPress();
    }
  });
  _press->signal_released().connect([this](int, double, double) {
    // A long press already acted; the release ends it.
    if (_held || _press->get_current_button() != GDK_BUTTON_PRIMARY) return;
    onTap();
  });
  _hold = Gtk::GestureLongPress::create(*this);
  _hold->signal_pressed().connect([this](double, double) {
    _held = true;
    onLongPress();
  });
}

void TapTarget::setText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    // Empty lines are skipped before the separator is added, so "", "Song", "Artist" gives "Song,
    // Artist" with no leading comma.
    if (line.empty()) continue;
    if (!text.empty()) text += ", ";
    text += line;
  }
  setAccessibleName(*this, text);
}

bool TapTarget::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      onTap();
      return true;
    case GDK_KEY_Menu:
      onLongPress();
      return true;
    default:
      return Gtk::EventBox::on_key_press_event(event);
  }
}

bool TapTarget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Without a window of its own the box paints nothing: the keyboard focus is drawn here.
  if (has_focus()) {
    auto style = get_style_context();
    style->render_background(cr, 0, 0, get_allocated_width(), get_allocated_height());
    style->render_focus(cr, 0, 0, get_allocated_width(), get_allocated_height());
  }
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace hv

/*
 * Slides a single label and its close button in and out. show fills the label and starts a timer;
 * the timer or the button calls dismiss. The label's text doubles as the state that message()
 * reports.
 */
#include "app/ui/widgets/message_bar.h"

#include "app/ui/widgets/buttons.h"

namespace hv {

MessageBar::MessageBar() {
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  set_transition_duration(200);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  frame->get_style_context()->add_class("message-bar");
  _label.set_line_wrap(true);
  _label.set_max_width_chars(60);
  _label.set_xalign(0);
  frame->pack_start(_label, Gtk::PACK_EXPAND_WIDGET);
  auto* close = iconButton("window-close-symbolic", 20, "Dismiss");
  close->signal_clicked().connect([this] { dismiss(); });
  frame->pack_start(*close, Gtk::PACK_SHRINK);
  frame->show_all();
  add(*frame);
  set_reveal_child(false);
  // Named in full because show(message) hides the base method. The revealer itself stays visible;
  // only its child is concealed.
  Gtk::Revealer::show();
}

MessageBar::~MessageBar() = default;

void MessageBar::show(const std::string& message, Duration shownFor) {
  // The former message's timer would otherwise cut the new one short.
  _timer.cancel();
  _label.set_text(message);
  setAccessibleName(*this, message);
  set_reveal_child(true);
  _timer = currentScheduler().after(shownFor, [this] { dismiss(); });
}

void MessageBar::dismiss() {
  _timer.cancel();
  // Emptied at once, so message() is empty while the bar still slides out.
  _label.set_text("");
  set_reveal_child(false);
}

std::string MessageBar::message() const {
  return _label.get_text();
}

}  // namespace hv

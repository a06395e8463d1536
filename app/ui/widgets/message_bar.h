// The message bar at the bottom of the window: one short sentence at a time.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/async/scheduler.h"

namespace hv {

/// Shows one message for a while; a new message replaces the one shown. Loop thread only.
class MessageBar : public Gtk::Revealer {
 public:
  static constexpr Duration kShownFor = std::chrono::seconds(6);

  MessageBar();
  ~MessageBar() override;

  /// Hides the message shown, if any, and shows `message` for `shownFor`.
  void show(const std::string& message, Duration shownFor = kShownFor);
  void dismiss();
  /// The message shown, or empty.
  std::string message() const;

 private:
  Gtk::Label _label;
  TimerHandle _timer;
};

}  // namespace hv

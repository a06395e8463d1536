// The seek bar of the now-playing screen.
#pragma once

#include <gtkmm.h>

#include <optional>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"

namespace hv {

/// A slider over the song in milliseconds with the elapsed and remaining time below it, or
/// "Live  " and the elapsed time for a live song. Dragging only moves the slider; the
/// engine is asked to seek when the slider is released (keys and the scroll wheel seek at
/// once). Loop thread only.
class SeekBar : public Gtk::Stack {
 public:
  static constexpr const char* kLivePrefix = "Live  ";

  explicit SeekBar(HarmoviaAudioHandler& player);

  Gtk::Scale& slider() { return _slider; }
  Gtk::Label& elapsed() { return _elapsed; }
  Gtk::Label& remaining() { return _remaining; }
  Gtk::Label& liveText() { return _liveText; }
  /// The value being dragged, in milliseconds, or none.
  const std::optional<double>& dragged() const { return _dragged; }

 private:
  void _rebuild();
  bool _onEvent(GdkEvent* event);
  void _onValueChanged();
  void _release();
  void _seekTo(double milliseconds);
  void _showTimes(double value, double max);

  HarmoviaAudioHandler& _player;
  Gtk::Box _sliderBox{Gtk::ORIENTATION_VERTICAL};
  Glib::RefPtr<Gtk::Adjustment> _range;
  Gtk::Scale _slider;
  Gtk::Label _elapsed;
  Gtk::Label _remaining;
  Gtk::Box _liveBox{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _liveText;
  bool _pressed = false;
  bool _updating = false;
  std::optional<double> _dragged;
  std::vector<Subscription> _listeners;
};

}  // namespace hv

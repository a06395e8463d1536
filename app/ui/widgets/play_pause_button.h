// The round play/pause button of the now-playing screen and the mini player.
#pragma once

#include <gtkmm.h>

#include "app/async/listeners.h"
#include "app/playback/audio_handler.h"

namespace hv {

/// A filled circle of `size` with an icon 0.55 × `size`. Follows the engine's published
/// playback state: while playing it shows "Pause" and pauses, otherwise "Play" and plays.
/// Loop thread only.
class PlayPauseButton : public Gtk::Button {
 public:
  static constexpr const char* kPlay = "Play";
  static constexpr const char* kPause = "Pause";

  PlayPauseButton(HarmoviaAudioHandler& player, int size);

  bool showsPause() const { return _showsPause; }
  /// Draws the button at another `size`, its icon following.
  void setSize(int size);
  int size() const { return _size; }

 protected:
  void on_clicked() override;

 private:
  void _follow(const platform::MediaPlaybackState& state);

  HarmoviaAudioHandler& _player;
  Gtk::Image _icon;
  int _size = 0;
  bool _showsPause = false;
  Subscription _stateListener;
};

}  // namespace hv

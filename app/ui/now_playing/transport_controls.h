// The row of large transport controls on the now-playing screen.
#pragma once

#include <gtkmm.h>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"
#include "app/ui/widgets/play_pause_button.h"

namespace hv {

/// The crossfade length the fade button sets next: 0 → 3 → 6 → 9 → 12 → 0, and a length
/// off the steps goes to the next step (7 → 9).
int nextCrossfadeSeconds(int seconds);
/// "Fade {n}s", or "Fade off" for 0.
std::string fadeLabel(int seconds);

/// Shuffle, previous, play/pause, next, up next with its badge, and the fade button.
/// Loop thread only.
class TransportControls : public Gtk::Box {
 public:
  static constexpr const char* kShuffleOn = "Shuffle on";
  static constexpr const char* kShuffleOff = "Shuffle off";

  explicit TransportControls(AppServices& services);

  Gtk::Button& shuffle() { return *_shuffle; }
  Gtk::Button& upNext() { return *_upNext; }
  Gtk::Label& badge() { return _badge; }
  Gtk::Button& fade() { return _fade; }
  Gtk::Label& fadeText() { return _fadeText; }
  PlayPauseButton& playPause() { return _playPause; }

 private:
  void _followShuffle();
  void _followQueue();
  void _followCrossfade();

  AppServices& _s;
  Gtk::Button* _shuffle;
  PlayPauseButton _playPause;
  Gtk::Overlay _upNextBox;
  Gtk::Button* _upNext;
  Gtk::Label _badge;
  Gtk::Button _fade;
  Gtk::Label _fadeText;
  std::vector<Subscription> _listeners;
};

}  // namespace hv

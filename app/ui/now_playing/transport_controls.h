// The row of large transport controls on the now-playing screen.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"
#include "app/ui/widgets/play_pause_button.h"

namespace hv {

/// The crossfade length the fade button sets next: 0 → 3 → 6 → 9 → 12 → 0, and a length
/// off the steps goes to the next step (7 → 9).
int nextCrossfadeSeconds(int seconds);
/// "Fade {n}s", or "Fade off" for 0.
std::string fadeLabel(int seconds);
/// What the up-next button is called: "Up next", with the count of queued songs when
/// there are any ("Up next: 3 songs").
std::string upNextName(std::size_t queued);

/// How large the transport controls are drawn, and how far apart.
struct TransportFit {
  int spacing = 0;
  int playPause = 0;
  /// The side of the previous and next buttons.
  int skip = 0;
  bool fadeIcon = true;

  bool operator==(const TransportFit&) const = default;
};

/// The roomiest fit of the controls into `width`: the spacing goes first, then the controls
/// shrink step by step, none below a touch target. `fadeWidth(withIcon)` is the width of
/// the fade button with or without its icon.
TransportFit fitTransport(int width, const std::function<int(bool withIcon)>& fadeWidth);

/// Shuffle, previous, play/pause, next, up next with its badge, and the fade button, in
/// one row that shrinks to the width it is given (`fitWidth`). Loop thread only.
class TransportControls : public Gtk::Box {
 public:
  static constexpr const char* kShuffleOn = "Shuffle on";
  static constexpr const char* kShuffleOff = "Shuffle off";
  static constexpr const char* kUpNext = "Up next";

  explicit TransportControls(AppServices& services);

  /// Sizes the controls for a row `width` pixels wide; called before the row is laid out.
  void fitWidth(int width);
  const TransportFit& fit() const { return _fit; }

  /// Pressed while shuffle is on, so its state is told, not only its colour.
  Gtk::ToggleButton& shuffle() { return _shuffle; }
  Gtk::Button& previous() { return *_previous; }
  Gtk::Button& next() { return *_next; }
  Gtk::Button& upNext() { return *_upNext; }
  Gtk::Label& badge() { return _badge; }
  Gtk::Button& fade() { return _fade; }
  Gtk::Label& fadeText() { return _fadeText; }
  PlayPauseButton& playPause() { return _playPause; }

 private:
  void _followShuffle();
  void _followQueue();
  void _followCrossfade();
  void _apply(const TransportFit& fit);
  int _fadeWidth(bool withIcon);

  AppServices& _s;
  Gtk::ToggleButton _shuffle;
  bool _followingShuffle = false;
  Gtk::Button* _previous = nullptr;
  Gtk::Button* _next = nullptr;
  PlayPauseButton _playPause;
  Gtk::Overlay _upNextBox;
  Gtk::Button* _upNext;
  Gtk::Label _badge;
  Gtk::Button _fade;
  Gtk::Label _fadeText;
  Gtk::Image* _fadeIcon = nullptr;
  Gtk::Box* _fadeRow = nullptr;
  TransportFit _fit;
  std::vector<Subscription> _listeners;
};

}  // namespace hv

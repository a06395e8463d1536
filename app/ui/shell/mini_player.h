// The mini player under the pages of every destination but "Playing".
#pragma once

#include <gtkmm.h>

#include <functional>

#include "app/async/listeners.h"
#include "app/ui/app_services.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/play_pause_button.h"
#include "app/ui/widgets/pressable_accessible.h"

namespace hv {

/// Follows the engine's current song; shows nothing at all while there is none. Tapping
/// it outside its buttons, or Enter while it has the keyboard focus, runs `onOpen`. Loop
/// thread only.
class MiniPlayer : public Gtk::EventBox {
 public:
  MiniPlayer(AppServices& services, std::function<void()> onOpen);

  /// What screen readers call it: "Now playing: {title}, {artist}".
  static std::string nowPlayingName(const Track& song);
  /// position ÷ duration, limited to 0…1; 0 when the duration is under 1 ms.
  static double progress(Duration position, Duration duration);

 protected:
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  Glib::RefPtr<Atk::Object> get_accessible_vfunc() override { return _accessible.object(); }

 private:
  void _followTrack();
  void _followProgress();

  AppServices& _s;
  std::function<void()> _onOpen;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::ProgressBar _progress;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 12};
  CoverArt _cover;
  Gtk::Label _title;
  Gtk::Label _artist;
  PlayPauseButton _playPause;
  std::vector<Subscription> _listeners;
  PressableAccessible _accessible{*this, [this] {
                                    if (_onOpen) _onOpen();
                                  }};
};

}  // namespace hv

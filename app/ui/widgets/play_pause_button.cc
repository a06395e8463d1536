/*
 * Draws the play/pause button from the session's playback state and turns clicks into player
 * calls. A click changes no icon itself: `_follow` redraws when the session publishes a new state.
 */
#include "app/ui/widgets/play_pause_button.h"

#include "app/ui/widgets/buttons.h"

namespace hv {

PlayPauseButton::PlayPauseButton(HarmoviaAudioHandler& player, int size) : _player(player) {
  setSize(size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_focus_on_click(false);
  get_style_context()->add_class("play-pause");
  _icon.show();
  add(_icon);
  _stateListener = _player.mediaSession.playbackState.subscribe(
      [this](const platform::MediaPlaybackState& state) { _follow(state); });
  // Gives the button its icon and name from the current state before it is shown.
  _follow(_player.mediaSession.playbackState.value());
  show();
}

void PlayPauseButton::setSize(int size) {
  if (size == _size) return;
  _size = size;
  set_size_request(size, size);
  // The fraction is cut off: size 50 gives a 27 pixel icon.
  _icon.set_pixel_size(static_cast<int>(size * 0.55));
}

void PlayPauseButton::_follow(const platform::MediaPlaybackState& state) {
  _showsPause = state.playing;
  _icon.set_from_icon_name(
      _showsPause ? "media-playback-pause-symbolic" : "media-playback-start-symbolic",
      Gtk::ICON_SIZE_BUTTON);
  const char* name = _showsPause ? kPause : kPlay;
  set_tooltip_text(name);
  setAccessibleName(*this, name);
}

void PlayPauseButton::on_clicked() {
  // Asks the session, not the drawn icon, which way to go.
  if (_player.mediaSession.playbackState.value().playing)
    spawn(_player.pause(), "pause");
  else
    spawn(_player.play(), "play");
}

}  // namespace hv

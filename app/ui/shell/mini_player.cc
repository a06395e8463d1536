/*
 * Keeps a bar with cover, title, artist, progress line and playback buttons in step with the
 * player. A change of song leads to _followTrack(), a change of position or duration to
 * _followProgress(), and both read the player's current values instead of keeping copies. The skip
 * buttons call the player directly, while a tap elsewhere or Enter runs _onOpen.
 */
#include "app/ui/shell/mini_player.h"

#include <algorithm>

#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

constexpr int kCoverPixels = 60;
constexpr int kSkipIconPixels = 40;

}  // namespace

std::string MiniPlayer::nowPlayingName(const Track& song) {
  return "Now playing: " + song.title() + ", " + song.artist();
}

double MiniPlayer::progress(Duration position, Duration duration) {
  // Keeps a missing duration from becoming a division by zero. Past this point 45 s of 180 s gives
  // 0.25, the cast to double keeping the fraction.
  if (duration < std::chrono::milliseconds(1)) return 0;
  return std::clamp(std::chrono::duration<double>(position) / duration, 0.0, 1.0);
}

MiniPlayer::MiniPlayer(AppServices& services, std::function<void()> onOpen)
    : _s(services),
      _onOpen(std::move(onOpen)),
      _cover(services.pictures, services.player.nowPlaying.value(), kCoverPixels, 8, false),
      _playPause(services.player, 60) {
  get_style_context()->add_class("mini-player");
  // An event box takes no keyboard focus by default, and without focus Enter would not reach
  // on_key_press_event().
  set_can_focus(true);
  _progress.get_style_context()->add_class("thin");
  _progress.set_size_request(-1, 4);
  setAccessibleName(_progress, "Song progress");
  _column.pack_start(_progress, Gtk::PACK_SHRINK);

  _row.set_margin_start(12);
  _row.set_margin_end(12);
  _row.set_margin_top(8);
  _row.set_margin_bottom(8);
  _row.pack_start(_cover, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  text->set_valign(Gtk::ALIGN_CENTER);
  for (auto* line : {&_title, &_artist}) {
    line->set_xalign(0);
    // Lets a label shrink below the width of its text, so a long title does not force the window
    // wider.
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
    text->pack_start(*line, Gtk::PACK_SHRINK);
  }
  _title.get_style_context()->add_class("title");
  _artist.get_style_context()->add_class("secondary");
  _row.pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  auto* previous = iconButton("media-skip-backward-symbolic", kSkipIconPixels, "Previous song");
  previous->signal_clicked().connect(
      [this] { spawn(_s.player.skipToPrevious(), "previous song"); });
  auto* next = iconButton("media-skip-forward-symbolic", kSkipIconPixels, "Next song");
  next->signal_clicked().connect([this] { spawn(_s.player.skipToNext(), "next song"); });
  for (Gtk::Widget* button :
       {static_cast<Gtk::Widget*>(previous), static_cast<Gtk::Widget*>(&_playPause),
        static_cast<Gtk::Widget*>(next)}) {
    button->set_valign(Gtk::ALIGN_CENTER);
    _row.pack_start(*button, Gtk::PACK_SHRINK);
  }
  _column.pack_start(_row, Gtk::PACK_SHRINK);
  // Shows the contents only; whether the mini player itself is visible is up to _followTrack().
  _column.show_all();
  add(_column);

  _listeners.push_back(_s.player.nowPlaying.addListener([this] { _followTrack(); }));
  _listeners.push_back(
      _s.player.position.subscribe([this](const Duration&) { _followProgress(); }));
  _listeners.push_back(
      _s.player.duration.subscribe([this](const Duration&) { _followProgress(); }));
  // Fills in the song and progress that already held before the listeners were added.
  _followTrack();
  _followProgress();
}

void MiniPlayer::_followTrack() {
  const TrackRef& song = _s.player.nowPlaying.value();
  set_visible(song != nullptr);
  // While hidden, the widget keeps the last song's cover and words; the next song overwrites them.
  if (!song) return;
  _cover.setTrack(song);
  _title.set_text(song->title());
  _artist.set_text(song->artist());
  setAccessibleName(*this, nowPlayingName(*song));
}

void MiniPlayer::_followProgress() {
  _progress.set_fraction(progress(_s.player.position.value(), _s.player.duration.value()));
}

bool MiniPlayer::on_button_release_event(GdkEventButton* event) {
  // The buttons inside consume their own primary releases, so this runs for the rest of the bar
  // only.
  if (event->button == GDK_BUTTON_PRIMARY && _onOpen) _onOpen();
  return true;
}

bool MiniPlayer::on_key_press_event(GdkEventKey* event) {
  // Space is not handled here, because the shell takes it at the window as play/pause.
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (_onOpen) _onOpen();
      return true;
    default:
      return Gtk::EventBox::on_key_press_event(event);
  }
}

}  // namespace hv

#include "app/ui/now_playing/transport_controls.h"

#include "app/ui/now_playing/up_next_sheet.h"
#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

constexpr int kFadeStep = 3;
constexpr int kLongestFade = 12;
constexpr int kLargeIcon = 44;
constexpr int kSmallIcon = 30;

}  // namespace

int nextCrossfadeSeconds(int seconds) {
  if (seconds >= kLongestFade) return 0;
  return (std::max(0, seconds) / kFadeStep + 1) * kFadeStep;
}

std::string fadeLabel(int seconds) {
  return seconds == 0 ? "Fade off" : "Fade " + std::to_string(seconds) + "s";
}

TransportControls::TransportControls(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      _s(services),
      _shuffle(iconButton("media-playlist-shuffle-symbolic", kSmallIcon, kShuffleOff)),
      _playPause(services.player, 88),
      _upNext(iconButton("view-list-symbolic", kSmallIcon, "Up next")) {
  get_style_context()->add_class("transport");
  set_halign(Gtk::ALIGN_CENTER);

  _shuffle->signal_clicked().connect([this] { _s.player.toggleShuffle(); });
  auto* previous = iconButton("media-skip-backward-symbolic", kLargeIcon, "Previous song");
  previous->signal_clicked().connect(
      [this] { spawn(_s.player.skipToPrevious(), "previous song"); });
  auto* next = iconButton("media-skip-forward-symbolic", kLargeIcon, "Next song");
  next->signal_clicked().connect([this] { spawn(_s.player.skipToNext(), "next song"); });

  _upNext->signal_clicked().connect([this] { spawn(showUpNext(*this, _s), "up next"); });
  _upNextBox.add(*_upNext);
  _badge.get_style_context()->add_class("badge");
  _badge.set_halign(Gtk::ALIGN_END);
  _badge.set_valign(Gtk::ALIGN_START);
  _badge.set_no_show_all(true);
  _upNextBox.add_overlay(_badge);
  _upNextBox.set_overlay_pass_through(_badge, true);
  _upNextBox.show();

  auto* fadeRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  fadeRow->pack_start(*icon("object-flip-horizontal-symbolic", 22), Gtk::PACK_SHRINK);
  fadeRow->pack_start(_fadeText, Gtk::PACK_SHRINK);
  fadeRow->show_all();
  _fade.add(*fadeRow);
  _fade.set_relief(Gtk::RELIEF_NONE);
  _fade.set_focus_on_click(false);
  _fade.get_style_context()->add_class("icon-button");
  _fade.signal_clicked().connect([this] {
    const int seconds = nextCrossfadeSeconds(_s.player.crossfadeSeconds.value());
    if (_s.setCrossfadeSeconds)
      spawn(_s.setCrossfadeSeconds(seconds), "crossfade setting");
    else
      _s.player.crossfadeSeconds.set(seconds);
  });
  _fade.show();

  for (Gtk::Widget* control :
       {static_cast<Gtk::Widget*>(_shuffle), static_cast<Gtk::Widget*>(previous),
        static_cast<Gtk::Widget*>(&_playPause), static_cast<Gtk::Widget*>(next),
        static_cast<Gtk::Widget*>(&_upNextBox), static_cast<Gtk::Widget*>(&_fade)}) {
    control->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*control, Gtk::PACK_SHRINK, 6);
  }

  _listeners.push_back(_s.player.shuffled.subscribe([this](bool) { _followShuffle(); }));
  _listeners.push_back(
      _s.player.upNext.subscribe([this](const std::vector<TrackRef>&) { _followQueue(); }));
  _listeners.push_back(_s.player.crossfadeSeconds.subscribe([this](int) { _followCrossfade(); }));
  _followShuffle();
  _followQueue();
  _followCrossfade();
  show();
}

void TransportControls::_followShuffle() {
  const bool on = _s.player.shuffled.value();
  const char* name = on ? kShuffleOn : kShuffleOff;
  _shuffle->set_tooltip_text(name);
  setAccessibleName(*_shuffle, name);
  auto style = _shuffle->get_style_context();
  if (on)
    style->add_class("shuffle-on");
  else
    style->remove_class("shuffle-on");
}

void TransportControls::_followQueue() {
  const auto count = _s.player.upNext.value().size();
  _badge.set_text(std::to_string(count));
  _badge.set_visible(count > 0);
}

void TransportControls::_followCrossfade() {
  const int seconds = _s.player.crossfadeSeconds.value();
  const std::string text = fadeLabel(seconds);
  _fadeText.set_text(text);
  _fade.set_tooltip_text(text);
  setAccessibleName(_fade, text);
  auto style = _fade.get_style_context();
  if (seconds > 0)
    style->add_class("fade-on");
  else
    style->remove_class("fade-on");
}

}  // namespace hv

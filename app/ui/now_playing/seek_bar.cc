/*
 * Shows the playback position and turns slider input into seeks. Player updates flow through
 * `_rebuild` into the slider, while user input comes back through `_onEvent` and `_onValueChanged`
 * and ends in `_seekTo`. Two flags keep the directions apart: `_updating` marks changes made by
 * the code, and `_pressed` marks a mouse drag. While `_dragged` holds a value, it takes precedence
 * over the player's position.
 */
#include "app/ui/now_playing/seek_bar.h"

#include <algorithm>
#include <cmath>

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/duration_text.h"

namespace hv {
namespace {

Duration milliseconds(double value) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(value)));
}

double wholeMilliseconds(Duration span) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

SeekBar::SeekBar(HarmoviaAudioHandler& player)
    : _player(player),
      _range(Gtk::Adjustment::create(0, 0, 1, 1000, 10000, 0)),
      _slider(_range, Gtk::ORIENTATION_HORIZONTAL) {
  get_style_context()->add_class("seek-bar");
  // Lets the stack take the size of the page it shows instead of the larger of the two.
  set_hhomogeneous(false);
  set_vhomogeneous(false);
  _slider.set_draw_value(false);
  _slider.set_round_digits(0);
  _slider.set_focus_on_click(false);
  setAccessibleName(_slider, "Position in the song");
  auto* times = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  _elapsed.get_style_context()->add_class("time");
  _remaining.get_style_context()->add_class("time");
  times->pack_start(_elapsed, Gtk::PACK_SHRINK);
  times->pack_end(_remaining, Gtk::PACK_SHRINK);
  times->set_margin_start(12);
  times->set_margin_end(12);
  _sliderBox.pack_start(_slider, Gtk::PACK_SHRINK);
  _sliderBox.pack_start(*times, Gtk::PACK_SHRINK);
  _sliderBox.show_all();
  add(_sliderBox, "slider");

  _liveBox.set_halign(Gtk::ALIGN_CENTER);
  auto* liveIcon = icon("media-record-symbolic", 20);
  liveIcon->get_style_context()->add_class("primary");
  _liveBox.pack_start(*liveIcon, Gtk::PACK_SHRINK);
  _liveBox.pack_start(_liveText, Gtk::PACK_SHRINK);
  _liveText.get_style_context()->add_class("time");
  _liveBox.set_margin_top(12);
  _liveBox.set_margin_bottom(12);
  _liveBox.show_all();
  add(_liveBox, "live");

  // With `false` the handler runs before the slider's own, so a press is recorded before the
  // slider can change its value.
  _slider.signal_event().connect(sigc::mem_fun(*this, &SeekBar::_onEvent), false);
  _range->signal_value_changed().connect(sigc::mem_fun(*this, &SeekBar::_onValueChanged));

  _listeners.push_back(_player.position.subscribe([this](const Duration&) { _rebuild(); }));
  _listeners.push_back(_player.duration.subscribe([this](const Duration&) { _rebuild(); }));
  _listeners.push_back(_player.nowPlaying.addListener([this] { _rebuild(); }));
  _rebuild();
  show();
}

void SeekBar::_rebuild() {
  const TrackRef& song = _player.nowPlaying.value();
  // A live song has no end to seek to, so only the elapsed time is shown and the duration is not
  // read.
  if (song && song->live()) {
    _liveText.set_text(kLivePrefix + formatDuration(_player.position.value()));
    setAccessibleName(_liveText, _liveText.get_text());
    set_visible_child(_liveBox);
    return;
  }
  set_visible_child(_sliderBox);
  // An unknown or zero duration becomes a range of 0 to 1, so the upper end stays above the lower
  // one and the clamp below is valid.
  const double max = std::max(1.0, wholeMilliseconds(_player.duration.value()));
  // At position 61400 of 200000 with a drag at 90000, the slider stays at 90000 and the remaining
  // time is worked out from 110000.
  const double value = std::clamp(
      _dragged.value_or(std::round(wholeMilliseconds(_player.position.value()))), 0.0, max);
  // `configure` emits `value_changed` before it returns. Without the flag, each position update
  // would come back as a seek.
  _updating = true;
  _range->configure(value, 0, max, 1000, 10000, 0);
  _updating = false;
  _showTimes(value, max);
}

void SeekBar::_showTimes(double value, double max) {
  _elapsed.set_text(formatDuration(milliseconds(value)));
  _remaining.set_text("-" + formatDuration(milliseconds(std::max(0.0, max - value))));
}

bool SeekBar::_onEvent(GdkEvent* event) {
  if (event->type == GDK_BUTTON_PRESS) {
    _pressed = true;
    _dragged = _range->get_value();
  } else if (event->type == GDK_BUTTON_RELEASE && _pressed) {
    // After the slider has taken the release in, so the value is its last.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &SeekBar::_release));
  }
  // The event is only observed; returning true would keep the slider from moving.
  return false;
}

void SeekBar::_onValueChanged() {
  if (_updating) return;
  const double value = std::round(_range->get_value());
  if (_pressed) {
    // Only the labels follow during a drag; the seek waits for `_release`.
    _dragged = value;
    _showTimes(value, _range->get_upper());
    return;
  }
  // Keys and the scroll wheel: there is no release to wait for.
  _seekTo(value);
}

void SeekBar::_release() {
  // Several releases can queue up before the idle call runs, as in a fast double click. The first
  // one seeks and the rest find nothing pressed.
  if (!_pressed) return;
  _pressed = false;
  const double value = std::round(_dragged.value_or(_range->get_value()));
  _seekTo(value);
}

void SeekBar::_seekTo(double value) {
  // The drag value is dropped before `_rebuild`, which would otherwise keep showing it and ignore
  // later positions from the player.
  _dragged.reset();
  spawn(_player.seek(milliseconds(value)), "seek");
  _rebuild();
}

}  // namespace hv

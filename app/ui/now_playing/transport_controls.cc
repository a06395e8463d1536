/*
 * Lays out one row of six player controls, sizes it to a given width, and keeps it in step with
 * the player. Clicks go out to the player, or for the fade to a setter when there is one, and what
 * the row shows comes back through subscriptions that call the _follow methods. fitWidth measures
 * the fade button, lets fitTransport choose sizes and hands a changed result to _apply, which
 * writes them to the widgets. The constructor builds the widgets first, then applies the largest
 * sizes, and only then subscribes and fills in the present values.
 */
#include "app/ui/now_playing/transport_controls.h"

#include <algorithm>
#include <iterator>

#include "app/ui/now_playing/up_next_sheet.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {
namespace {

constexpr int kFadeStep = 3;
constexpr int kLongestFade = 12;
constexpr int kSmallIcon = 30;
constexpr int kFadeIcon = 22;
constexpr int kFadeGap = 6;
// Between two controls while there is room, the least a step keeps, and the room an icon
// leaves in its button.
constexpr int kRoomySpacing = 16;
constexpr int kLeastSpacing = 8;
constexpr int kIconInset = 12;

// From the roomiest to the smallest: the play/pause button gives most, the skip buttons
// next, and the fade button's icon, its text staying. Play stays at 64 with the controls
// apart until the row is narrower than any screen the layout gives it; only then does
// everything shrink to a fingertip.
struct Step {
  int playPause;
  int skip;
  bool fadeIcon;
};
// The order matters: fitTransport takes the first step that fits and falls back on the last one.
// Skip buttons and play together take 200, 176, 160, 160 and 144 pixels, so the fourth step saves
// only the fade icon.
constexpr Step kSteps[] = {
    {88, 56, true}, {72, 52, true}, {64, 48, true}, {64, 48, false}, {48, 48, false}};
// Six controls in one row leave five gaps; this has to follow the list packed in the constructor.
constexpr int kGaps = 5;

}  // namespace

// Tries each step with its gaps at the least spacing, then shares what is left among the gaps.
// With 43 pixels over, each gap gets 43 / 5 = 8; with 100 over, 20 is cut to 16. The last step is
// taken even when it does not fit, and there a gap may fall below 8, down to 0 when the controls
// alone are too wide.
TransportFit fitTransport(int width, const std::function<int(bool withIcon)>& fadeWidth) {
  for (const Step& step : kSteps) {
    const int controls =
        2 * kTouchTarget + 2 * step.skip + step.playPause + fadeWidth(step.fadeIcon);
    // The address is compared with that of the array's last element, so the loop variable has to
    // stay a reference; a copy would never match.
    if (controls + kGaps * kLeastSpacing <= width || &step == &std::end(kSteps)[-1])
      return {.spacing = std::clamp((width - controls) / kGaps, 0, kRoomySpacing),
              .playPause = step.playPause,
              .skip = step.skip,
              .fadeIcon = step.fadeIcon};
  }
  return {};
}

// Whole division drops to the step at or below the length, and one more step is added: 11 / 3 = 3,
// then 4 * 3 = 12. A negative length counts as 0 and gives 3; anything from 12 up goes back to 0.
int nextCrossfadeSeconds(int seconds) {
  if (seconds >= kLongestFade) return 0;
  return (std::max(0, seconds) / kFadeStep + 1) * kFadeStep;
}

std::string upNextName(std::size_t queued) {
  const std::string name = TransportControls::kUpNext;
  return queued == 0 ? name : name + ": " + songCount(queued);
}

std::string fadeLabel(int seconds) {
  return seconds == 0 ? "Fade off" : "Fade " + std::to_string(seconds) + "s";
}

TransportControls::TransportControls(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, kRoomySpacing),
      _s(services),
      _playPause(services.player, kSteps[0].playPause),
      _upNext(iconButton("view-list-symbolic", kSmallIcon, kUpNext)) {
  get_style_context()->add_class("transport");
  set_halign(Gtk::ALIGN_CENTER);

  _shuffle.set_image(*icon("media-playlist-shuffle-symbolic", kSmallIcon));
  _shuffle.set_relief(Gtk::RELIEF_NONE);
  _shuffle.set_focus_on_click(false);
  _shuffle.set_size_request(kTouchTarget, kTouchTarget);
  _shuffle.get_style_context()->add_class("icon-button");
  // GTK also emits clicked when code changes the toggle, so the flag lets only a press reach the
  // player.
  _shuffle.signal_clicked().connect([this] {
    if (!_followingShuffle) _s.player.toggleShuffle();
  });
  _shuffle.show();
  _previous =
      iconButton("media-skip-backward-symbolic", kSteps[0].skip - kIconInset, "Previous song");
  _previous->signal_clicked().connect(
      [this] { spawn(_s.player.skipToPrevious(), "previous song"); });
  _next = iconButton("media-skip-forward-symbolic", kSteps[0].skip - kIconInset, "Next song");
  _next->signal_clicked().connect([this] { spawn(_s.player.skipToNext(), "next song"); });

  _upNext->signal_clicked().connect([this] { spawn(showUpNext(*this, _s), "up next"); });
  _upNextBox.add(*_upNext);
  _badge.get_style_context()->add_class("badge");
  _badge.set_halign(Gtk::ALIGN_END);
  _badge.set_valign(Gtk::ALIGN_START);
  // The badge starts hidden and stays so through a show_all on a parent; only _followQueue shows
  // it.
  _badge.set_no_show_all(true);
  _upNextBox.add_overlay(_badge);
  // Presses on the badge fall through to the button under it.
  _upNextBox.set_overlay_pass_through(_badge, true);
  _upNextBox.show();

  _fadeRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, kFadeGap);
  _fadeIcon = icon("object-flip-horizontal-symbolic", kFadeIcon);
  _fadeRow->pack_start(*_fadeIcon, Gtk::PACK_SHRINK);
  // As wide as its longest text in the font it is drawn in, so a change of fade never
  // shifts the row.
  _fadeText.signal_style_updated().connect([this] {
    int width = 0, height = 0;
    _fadeText.create_pango_layout(fadeLabel(kLongestFade))->get_pixel_size(width, height);
    _fadeText.set_size_request(width, -1);
  });
  _fadeRow->pack_start(_fadeText, Gtk::PACK_SHRINK);
  _fadeRow->show_all();
  _fade.add(*_fadeRow);
  _fade.set_size_request(kTouchTarget, kTouchTarget);
  _fade.set_relief(Gtk::RELIEF_NONE);
  _fade.set_focus_on_click(false);
  _fade.get_style_context()->add_class("icon-button");
  _fade.signal_clicked().connect([this] {
    const int seconds = nextCrossfadeSeconds(_s.player.crossfadeSeconds.value());
    // The label is not touched here: it changes when the player's crossfadeSeconds does, through
    // _followCrossfade.
    if (_s.setCrossfadeSeconds)
      spawn(_s.setCrossfadeSeconds(seconds), "crossfade setting");
    else
      _s.player.crossfadeSeconds.set(seconds);
  });
  _fade.show();

  // The order here is the order on screen. The casts give the list one element type, as the
  // controls are of different classes.
  for (Gtk::Widget* control :
       {static_cast<Gtk::Widget*>(&_shuffle), static_cast<Gtk::Widget*>(_previous),
        static_cast<Gtk::Widget*>(&_playPause), static_cast<Gtk::Widget*>(_next),
        static_cast<Gtk::Widget*>(&_upNextBox), static_cast<Gtk::Widget*>(&_fade)}) {
    control->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*control, Gtk::PACK_SHRINK);
  }
  // _fit starts with zero sizes, so the first sizes are applied without the comparison fitWidth
  // makes.
  _apply({.spacing = kRoomySpacing,
          .playPause = kSteps[0].playPause,
          .skip = kSteps[0].skip,
          .fadeIcon = kSteps[0].fadeIcon});

  _listeners.push_back(_s.player.shuffled.subscribe([this](bool) { _followShuffle(); }));
  _listeners.push_back(
      _s.player.upNext.subscribe([this](const std::vector<TrackRef>&) { _followQueue(); }));
  _listeners.push_back(_s.player.crossfadeSeconds.subscribe([this](int) { _followCrossfade(); }));
  _followShuffle();
  _followQueue();
  _followCrossfade();
  show();
}

// An unchanged fit is left alone, so a repeated call with the same width does not ask GTK for
// another layout.
void TransportControls::fitWidth(int width) {
  const TransportFit fit =
      fitTransport(width, [this](bool withIcon) { return _fadeWidth(withIcon); });
  if (fit != _fit) _apply(fit);
}

// The one place that writes sizes to the widgets and records them in _fit, so that fitWidth
// compares with what is really set. Skip icons follow their button: a 56 pixel button gets a 44
// pixel icon, a 48 pixel one gets 36.
void TransportControls::_apply(const TransportFit& fit) {
  _fit = fit;
  set_spacing(fit.spacing);
  _playPause.setSize(fit.playPause);
  for (Gtk::Button* skip : {_previous, _next}) {
    skip->set_size_request(fit.skip, fit.skip);
    if (auto* image = dynamic_cast<Gtk::Image*>(skip->get_image()))
      image->set_pixel_size(fit.skip - kIconInset);
  }
  _fadeIcon->set_visible(fit.fadeIcon);
}

// Works out the width for either state of the icon without switching it. Button less content
// leaves the padding and border, whether or not the icon is showing now; text and, if asked, 22 +
// 6 pixels for icon and gap are added. With 20 of padding and a 70 pixel text that is 118 with the
// icon and 90 without.
int TransportControls::_fadeWidth(bool withIcon) {
  // The button's own padding and border, measured as it is drawn now.
  int minimum = 0, button = 0, content = 0, text = 0;
  _fade.get_preferred_width(minimum, button);
  _fadeRow->get_preferred_width(minimum, content);
  _fadeText.get_preferred_width(minimum, text);
  const int width = button - content + text + (withIcon ? kFadeIcon + kFadeGap : 0);
  return std::max(kTouchTarget, width);
}

void TransportControls::_followShuffle() {
  const bool on = _s.player.shuffled.value();
  const char* name = on ? kShuffleOn : kShuffleOff;
  _shuffle.set_tooltip_text(name);
  setAccessibleName(_shuffle, name);
  // If shuffle was turned on elsewhere, set_active emits clicked, and without the flag the handler
  // would turn it straight off again.
  _followingShuffle = true;
  _shuffle.set_active(on);
  _followingShuffle = false;
  auto style = _shuffle.get_style_context();
  if (on)
    style->add_class("shuffle-on");
  else
    style->remove_class("shuffle-on");
}

void TransportControls::_followQueue() {
  const auto count = _s.player.upNext.value().size();
  _badge.set_text(std::to_string(count));
  _badge.set_visible(count > 0);
  setAccessibleName(*_upNext, upNextName(count));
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

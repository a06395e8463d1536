/*
 * Assembles the now-playing screen and switches it between the song layout and the
 * `NothingPlaying` view. The layout reports sizes back through two signals, which the page passes
 * on to the cover and the transport controls. `_follow` runs at the start and at each change of
 * the current song; the seek bar gets the player itself and needs no update from here.
 */
#include "app/ui/now_playing/now_playing_page.h"

#include "app/ui/dialogs/web_address_dialog.h"
#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

constexpr int kCoverRadius = 16;

}  // namespace

NowPlayingPage::NowPlayingPage(AppServices& services) : _s(services), _nothing(services) {
  get_style_context()->add_class("now-playing");
  // The layout decides the cover's size.
  _cover = Gtk::make_managed<CoverArt>(services.pictures, services.player.nowPlaying.value(), 0,
                                       kCoverRadius, true);
  // A request of -1 removes any fixed size, and the fill alignment lets the cover take the whole
  // square it is allocated.
  _cover->set_size_request(-1, -1);
  _cover->set_halign(Gtk::ALIGN_FILL);
  _cover->set_valign(Gtk::ALIGN_FILL);
  _info = Gtk::make_managed<TrackInfo>(services);
  _seekBar = Gtk::make_managed<SeekBar>(services.player);
  _controls = Gtk::make_managed<TransportControls>(services);
  auto* controlsColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  controlsColumn->pack_start(*_seekBar, Gtk::PACK_SHRINK);
  controlsColumn->pack_start(*_controls, Gtk::PACK_SHRINK);
  controlsColumn->show();
  _cover->show();
  _layout = Gtk::make_managed<NowPlayingLayout>(*_cover, *_info, *controlsColumn);
  // Connected before the page can be allocated, so the first layout pass already reaches both
  // widgets.
  _layout->signalCoverSide().connect([this](int side) { _cover->setDisplaySize(side); });
  _layout->signalControlsWidth().connect([this](int width) { _controls->fitWidth(width); });
  _layout->show();

  _body.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  _body.add(_nothing, "nothing");
  _body.add(*_layout, "playing");
  _body.show();
  add(_body);

  auto* web = iconButton("insert-link-symbolic", 24, kWebAddress);
  web->set_halign(Gtk::ALIGN_END);
  web->set_valign(Gtk::ALIGN_START);
  web->set_margin_top(8);
  web->set_margin_end(8);
  web->signal_clicked().connect([this] { showWebAddressDialog(*this, _s); });
  // As an overlay child the button stays on top of both stack pages.
  add_overlay(*web);

  _trackListener = _s.player.nowPlaying.addListener([this] { _follow(); });
  _follow();
  show();
}

bool NowPlayingPage::showsSong() const {
  // The stack itself is the record of what is shown, so there is no separate flag to keep in step.
  return _body.get_visible_child() == _layout;
}

void NowPlayingPage::_follow() {
  const TrackRef& song = _s.player.nowPlaying.value();
  if (!song) {
    // The cover and details keep the last song, so it remains visible while the crossfade leaves
    // it.
    _body.set_visible_child(_nothing);
    return;
  }
  // The song is set before the switch, so the layout never fades in with the previous one.
  _cover->setTrack(song);
  _info->setTrack(song);
  _body.set_visible_child(*_layout);
}

}  // namespace hv

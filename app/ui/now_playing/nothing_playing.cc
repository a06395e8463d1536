/*
 * Switches between two stack pages by the number of songs in the library: one offers shuffle and a
 * web address, the other is the empty-library view. The constructor builds both pages, then
 * subscribes to the library, and `_follow` chooses the page at the start and after each change.
 */
#include "app/ui/now_playing/nothing_playing.h"

#include "app/ui/dialogs/web_address_dialog.h"
#include "app/ui/library/empty_library.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {

std::string NothingPlaying::readyText(std::size_t songs) {
  return songCount(songs) + " ready";
}

NothingPlaying::NothingPlaying(AppServices& services) : _s(services) {
  // No animation: the screen changes once, when the library fills.
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _ready_box.set_halign(Gtk::ALIGN_CENTER);
  _ready_box.set_valign(Gtk::ALIGN_CENTER);
  auto* music = icon("folder-music-symbolic", 96);
  music->get_style_context()->add_class("primary");
  _ready_box.pack_start(*music, Gtk::PACK_SHRINK);
  _ready.get_style_context()->add_class("headline");
  _ready_box.pack_start(_ready, Gtk::PACK_SHRINK);
  auto* shuffle = labelButton("media-playlist-shuffle-symbolic", "Shuffle all", true);
  // The tracks are read from the library at the click, so the button plays what is there then, not
  // what was there when the page was built.
  shuffle->signal_clicked().connect(
      [this] { spawn(_s.player.playTracks(_s.library.tracks(), true), "shuffle all"); });
  auto* web = labelButton("insert-link-symbolic", "Play from a web address", false);
  web->signal_clicked().connect([this] { showWebAddressDialog(*this, _s); });
  for (auto* button : {shuffle, web}) {
    button->set_halign(Gtk::ALIGN_CENTER);
    _ready_box.pack_start(*button, Gtk::PACK_SHRINK);
  }
  // A `Gtk::Stack` switches only to a visible child, so the box is shown before `_follow` can
  // choose it.
  _ready_box.show_all();
  add(_ready_box, "ready");
  _empty = Gtk::make_managed<EmptyLibrary>(services);
  add(*_empty, "empty");
  _libraryListener = _s.library.addListener([this] { _follow(); });
  _follow();
  show();
}

void NothingPlaying::_follow() {
  const auto count = _s.library.tracks().size();
  _ready.set_text(readyText(count));
  if (count == 0)
    set_visible_child(*_empty);
  else
    set_visible_child(_ready_box);
}

}  // namespace hv

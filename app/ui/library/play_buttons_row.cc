/*
 * Three buttons and a count that work on one shared list of songs. The click handlers read
 * `_tracks` when clicked, so `setTracks` needs only to swap the pointer and the count text.
 */
#include "app/ui/library/play_buttons_row.h"

#include "app/ui/library/page_parts.h"
#include "app/ui/library/play_options.h"
#include "app/ui/widgets/buttons.h"

namespace hv {

// `tracks` must not be null: it is dereferenced here for the count and again at each click.
PlayButtonsRow::PlayButtonsRow(AppServices& services, TrackList tracks, std::string label)
    : _s(services), _tracks(std::move(tracks)), _label(std::move(label)) {
  set_selection_mode(Gtk::SELECTION_NONE);
  set_homogeneous(false);
  set_column_spacing(12);
  set_row_spacing(8);
  set_max_children_per_line(4);
  set_margin_start(20);
  set_margin_end(20);
  set_margin_top(8);
  set_margin_bottom(12);
  set_valign(Gtk::ALIGN_START);
  get_style_context()->add_class("play-buttons-row");

  auto* play = labelButton("media-playback-start-symbolic", "Play", true);
  play->set_size_request(140, 56);
  play->signal_clicked().connect([this] { spawn(_s.player.playTracks(*_tracks), "play"); });
  auto* shuffle = labelButton("media-playlist-shuffle-symbolic", "Shuffle", false);
  shuffle->set_size_request(140, 56);
  shuffle->signal_clicked().connect(
      [this] { spawn(_s.player.playTracks(*_tracks, true), "shuffle"); });
  auto* queue = labelButton("list-add-symbolic", "Add to queue", false);
  queue->set_size_request(160, 56);
  // The songs are copied for the queue, so a `setTracks` while they are being added does not
  // change them.
  queue->signal_clicked().connect([this] { queueTracks(*this, _s, *_tracks, _label); });
  // The `hv::` is needed because the parameter `label` hides the function of that name.
  _count = hv::label(songCount(_tracks->size()), "secondary");
  _count->set_valign(Gtk::ALIGN_CENTER);
  _count->set_margin_start(8);
  for (Gtk::Widget* child : std::initializer_list<Gtk::Widget*>{play, shuffle, queue, _count}) {
    child->set_halign(Gtk::ALIGN_START);
    // The flow box wraps each widget in a child box of its own, which is what `get_children` gives
    // below.
    add(*child);
  }
  // The wrapping boxes must not take the keyboard focus of the buttons they hold.
  for (auto* child : get_children()) child->set_can_focus(false);
  show_all();
}

void PlayButtonsRow::setTracks(TrackList tracks) {
  _tracks = std::move(tracks);
  _count->set_text(songCount(_tracks->size()));
}

}  // namespace hv

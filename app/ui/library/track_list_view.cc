/*
 * Shows a shared list of songs as rows that are built on demand under a header of play buttons. A
 * new list comes in through `setTracks`, which hands the same list to the header and the row
 * factory so that both act on the same songs.
 */
#include "app/ui/library/track_list_view.h"

#include "app/ui/library/track_tile.h"

namespace hv {

TrackListView::TrackListView(AppServices& services, TrackList tracks, bool numbered,
                             std::string label)
    : _s(services), _tracks(std::move(tracks)), _numbered(numbered), _label(std::move(label)) {
  get_style_context()->add_class("track-list");
  _buttons = Gtk::make_managed<PlayButtonsRow>(_s, _tracks, _label);
  setHeader(_buttons);
  setTracks(_tracks);
}

void TrackListView::setTracks(TrackList tracks) {
  _tracks = std::move(tracks);
  _buttons->setTracks(_tracks);
  showList(static_cast<int>(_tracks->size()), [this](int index, int) { return _makeTile(index); });
}

int TrackListView::numberFor(const Track& track, int index) {
  // A song without a track number at index 4 shows 5.
  return track.trackNumber() >= 1 ? track.trackNumber() : index + 1;
}

Gtk::Widget* TrackListView::_makeTile(int index) {
  const TrackRef& track = (*_tracks)[index];
  std::optional<int> number;
  if (_numbered) number = numberFor(*track, index);
  // The tap handler holds its own reference to the list, so `index` stays valid for it even after
  // `setTracks` has replaced `_tracks`.
  TrackList list = _tracks;
  AppServices& services = _s;
  auto play = [&services, list, index] {
    spawn(services.player.playTracks(*list, services.player.shuffled.value(), index), "play");
  };
  return Gtk::make_managed<TrackTile>(_s, track, std::move(play), number);
}

TrackTile* TrackListView::tile(int index) const {
  return dynamic_cast<TrackTile*>(itemWidget(index));
}

}  // namespace hv

// A scrolling list of songs under the buttons that play them all.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/ui/app_services.h"
#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/play_buttons_row.h"

namespace hv {

class TrackTile;

/// A `PlayButtonsRow` over one `TrackTile` per song, in the given order; rows are made
/// only while in view. Tapping a song plays the list from it with the engine's current
/// shuffle flag. When `numbered`, a song shows its track number, or its place counted from
/// 1 when it has none. Loop thread only.
class TrackListView : public LazyGrid {
 public:
  TrackListView(AppServices& services, TrackList tracks, bool numbered, std::string label);

  /// Shows other songs (the library changed), keeping the scroll position.
  void setTracks(TrackList tracks);
  const TrackList& tracks() const { return _tracks; }
  /// The row of song `index` when it is made.
  TrackTile* tile(int index) const;
  /// The number a row shows when numbered.
  static int numberFor(const Track& track, int index);

 private:
  Gtk::Widget* _makeTile(int index);

  AppServices& _s;
  TrackList _tracks;
  bool _numbered;
  std::string _label;
  PlayButtonsRow* _buttons = nullptr;
};

}  // namespace hv

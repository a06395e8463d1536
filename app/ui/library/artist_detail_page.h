// An artist's page: picture and counts, the play buttons, and the albums or all songs.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/library/album.h"
#include "app/ui/app_services.h"
#include "app/ui/library/play_buttons_row.h"

namespace hv {

class LazyGrid;

/// Reads the artist's songs and albums when it opens and does not follow the library
/// afterwards. A two-part switch shows the albums (a grid, the first choice) or every
/// song; a song's tap plays all the artist's songs from it with the engine's current
/// shuffle flag. Loop thread only.
class ArtistDetailPage : public Gtk::Box {
 public:
  ArtistDetailPage(AppServices& services, std::string artist);

  const std::string& artist() const { return _artist; }
  bool showsSongs() const { return _showSongs; }
  /// Chooses a part of the switch, as the user would.
  void showSongs(bool songs);
  LazyGrid& content() { return *_content; }

 private:
  void _fill();

  AppServices& _s;
  std::string _artist;
  TrackList _tracks;
  std::vector<std::shared_ptr<const Album>> _albums;
  bool _showSongs = false;
  LazyGrid* _content = nullptr;
  Gtk::RadioButton* _albumsPart = nullptr;
  Gtk::RadioButton* _songsPart = nullptr;
};

}  // namespace hv

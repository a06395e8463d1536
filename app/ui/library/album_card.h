// An album as a tile: its cover with the title and one more line under it.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/library/album.h"
#include "app/ui/app_services.h"
#include "app/ui/library/tap_target.h"

namespace hv {

class CoverArt;

/// The cover (as wide as the tile) of the album's first song, the title and `subtitle`
/// on one line each. Tap opens the album's page on the current navigator; long press
/// opens its play options. Loop thread only.
class AlbumCard : public TapTarget {
 public:
  AlbumCard(AppServices& services, std::shared_ptr<const Album> album, int width,
            std::string subtitle);

  /// The card of the albums grid and of search: the album artist under the title.
  static AlbumCard* forAlbum(AppServices& services, std::shared_ptr<const Album> album, int width);
  /// The card of an artist's page: the year, when known, and the song count.
  static AlbumCard* forArtistPage(AppServices& services, std::shared_ptr<const Album> album,
                                  int width);
  /// "{year} · {n} songs", or "{n} songs" without a year.
  static std::string yearAndCount(const Album& album);

  const std::shared_ptr<const Album>& album() const { return _album; }
  CoverArt& cover() { return *_cover; }

 protected:
  void onTap() override;
  void onLongPress() override;

 private:
  AppServices& _s;
  std::shared_ptr<const Album> _album;
  CoverArt* _cover = nullptr;
};

}  // namespace hv

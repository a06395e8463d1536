/*
 * Draws one album as a tile and passes its gestures on. The two factories differ only in the
 * second line they choose; the constructor lays out the cover, the title and that line. The tile
 * shares ownership of its album, so a later tap or long press works on the very album that was
 * drawn, even if the library has moved on by then.
 */
#include "app/ui/library/album_card.h"

#include <algorithm>

#include "app/ui/library/album_detail_page.h"
#include "app/ui/library/page_parts.h"
#include "app/ui/library/play_options.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/cover_art.h"

namespace hv {

AlbumCard::AlbumCard(AppServices& services, std::shared_ptr<const Album> album, int width,
                     std::string subtitle)
    : _s(services), _album(std::move(album)) {
  get_style_context()->add_class("album-card");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  // An album without tracks gives a null track here, because `front()` on an empty vector is
  // undefined.
  const TrackRef first = _album->tracks.empty() ? nullptr : _album->tracks.front();
  // The cover's width is raised to at least 1, so 0 becomes 1; the column's size request below
  // takes the width as given.
  _cover = Gtk::make_managed<CoverArt>(_s.pictures, first, std::max(1, width), 12, false);
  _cover->set_margin_bottom(8);
  column->pack_start(*_cover, Gtk::PACK_SHRINK);
  auto* title = label(_album->title, "card-title");
  auto* second = label(subtitle, "secondary");
  for (auto* line : {title, second}) {
    line->set_xalign(0);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    line->set_single_line_mode(true);
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  column->set_size_request(width, -1);
  column->show_all();
  add(*column);
  setText({_album->title, subtitle});
}

AlbumCard* AlbumCard::forAlbum(AppServices& services, std::shared_ptr<const Album> album,
                               int width) {
  // Read while `album` still points at the album; the next line moves it into the card.
  std::string artist = album->artist;
  return Gtk::make_managed<AlbumCard>(services, std::move(album), width, std::move(artist));
}

AlbumCard* AlbumCard::forArtistPage(AppServices& services, std::shared_ptr<const Album> album,
                                    int width) {
  std::string line = yearAndCount(*album);
  return Gtk::make_managed<AlbumCard>(services, std::move(album), width, std::move(line));
}

std::string AlbumCard::yearAndCount(const Album& album) {
  std::string count = songCount(album.tracks.size());
  if (!album.year) return count;
  return std::to_string(*album.year) + " \u00b7 " + count;
}

void AlbumCard::onTap() {
  // The page takes its own share of the album, so it does not depend on this card staying in the
  // grid.
  pushPage(*this, *Gtk::make_managed<AlbumDetailPage>(_s, _album));
}

void AlbumCard::onLongPress() {
  showPlayOptions(*this, _s, _album->title, _album->tracks);
}

}  // namespace hv

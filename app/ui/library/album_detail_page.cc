/*
 * Builds an album's page once and afterwards only adapts it to its width. The constructor puts a
 * title bar over a body that holds the side column and the song list, both filled from the album
 * handed in. Each size allocation then decides whether the side column is shown.
 */
#include "app/ui/library/album_detail_page.h"

#include "app/ui/library/page_parts.h"
#include "app/ui/library/track_list_view.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/cover_art.h"

namespace hv {

AlbumDetailPage::AlbumDetailPage(AppServices& services, std::shared_ptr<const Album> album)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _album(std::move(album)) {
  get_style_context()->add_class("album-page");
  setAccessibleName(*this, _album->title);
  pack_start(*titleBar(_album->title, nullptr, true), Gtk::PACK_SHRINK);

  const TrackRef first = _album->tracks.empty() ? nullptr : _album->tracks.front();
  _side.set_margin_start(24);
  _side.set_margin_end(24);
  _side.set_margin_top(24);
  _side.set_margin_bottom(24);
  _side.set_size_request(kSideColumnWidth, -1);
  auto* cover = Gtk::make_managed<CoverArt>(services.pictures, first, kSideColumnWidth, 12, true);
  cover->set_margin_bottom(8);
  _side.pack_start(*cover, Gtk::PACK_SHRINK);
  auto* title = label(_album->title, "headline");
  auto* artist = label(_album->artist, "primary");
  for (auto* line : {title, artist}) {
    line->set_xalign(0);
    line->set_line_wrap(true);
    line->set_max_width_chars(1);  // wraps at the column's width rather than widening it
    _side.pack_start(*line, Gtk::PACK_SHRINK);
  }
  if (_album->year) {
    auto* year = label(std::to_string(*_album->year), "secondary");
    year->set_xalign(0);
    _side.pack_start(*year, Gtk::PACK_SHRINK);
  }
  // The order matters: `show_all()` does nothing on a widget marked no-show-all, so the column's
  // children are shown first. The mark then keeps `_body.show_all()` below from bringing the
  // hidden column back.
  _side.show_all();
  _side.set_no_show_all(true);
  _side.hide();
  _body.pack_start(_side, Gtk::PACK_SHRINK);

  // The list takes a shared vector, so the album's track references are copied into a new one.
  auto tracks = std::make_shared<const std::vector<TrackRef>>(_album->tracks);
  _list = Gtk::make_managed<TrackListView>(services, std::move(tracks), true, _album->title);
  _body.pack_start(*_list, Gtk::PACK_EXPAND_WIDGET);
  _body.show_all();
  pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
}

void AlbumDetailPage::on_size_allocate(Gtk::Allocation& allocation) {
  // Decided before the children are placed, so the first frame already has the layout
  // for this width.
  const bool wide = allocation.get_width() >= kSideColumnFrom;
  // At 699 pixels the column is hidden, at 700 it is shown. Visibility is touched only on a
  // change, since showing or hiding a child asks for another layout.
  if (_side.get_visible() != wide) _side.set_visible(wide);
  Gtk::Box::on_size_allocate(allocation);
}

}  // namespace hv

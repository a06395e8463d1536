/*
 * Lists the genres and opens a page of songs for each. `GenresPage` hands the genre list of the
 * current index to a lazy grid, which asks for a row by position. A tap on a row pushes a
 * `GenrePage`, and that page looks its songs up by genre name when it is built.
 */
#include "app/ui/library/genres_page.h"

#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/page_parts.h"
#include "app/ui/library/tap_target.h"
#include "app/ui/library/track_list_view.h"
#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

// Has its own copy of the genre name, so a tap does not depend on the index the row was made from.
// Unlike an artist's row, it adds nothing for a long press.
class GenreRow : public TapTarget {
 public:
  GenreRow(AppServices& services, std::string genre, std::size_t songs)
      : _s(services), _genre(std::move(genre)) {
    auto* row = listRow(20);
    row->set_size_request(-1, 64);
    auto* mark = icon("emblem-music-symbolic", 28);
    mark->get_style_context()->add_class("primary");
    row->pack_start(*mark, Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    auto* name = label(_genre, "row-title");
    auto* count = label(songCount(songs), "secondary");
    for (auto* line : {name, count}) {
      line->set_xalign(0);
      line->set_ellipsize(Pango::ELLIPSIZE_END);
      text->pack_start(*line, Gtk::PACK_SHRINK);
    }
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*icon("go-next-symbolic", 24), Gtk::PACK_SHRINK);
    row->show_all();
    add(*row);
    setText({_genre, songCount(songs)});
  }

 protected:
  void onTap() override { pushPage(*this, *Gtk::make_managed<GenrePage>(_s, _genre)); }

 private:
  AppServices& _s;
  std::string _genre;
};

}  // namespace

GenresPage::GenresPage(AppServices& services) : LibraryPage(services, kTitle) {
  _list = Gtk::make_managed<LazyGrid>();
  setContent(*_list);
}

bool GenresPage::refresh(const LibraryIndex&) {
  const std::shared_ptr<const LibraryIndex> index = _s.library.index();
  // Shares ownership of the index while pointing at its genre list. The callback holds the index
  // too, so each count belongs to the same library state as the name beside it.
  _genres = {index, &index->genres()};
  _list->showList(static_cast<int>(_genres->size()),
                  [this, genres = _genres, index](int position, int) -> Gtk::Widget* {
                    const std::string& genre = (*genres)[position];
                    return Gtk::make_managed<GenreRow>(_s, genre,
                                                       index->tracksByGenre(genre).size());
                  });
  return !_genres->empty();
}

GenrePage::GenrePage(AppServices& services, const std::string& genre)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setAccessibleName(*this, genre);
  pack_start(*titleBar(genre, nullptr, true), Gtk::PACK_SHRINK);
  // Asks the library anew instead of taking songs from the row, so the page can hold more or fewer
  // than the row's count if the library changed in between.
  auto tracks =
      std::make_shared<const std::vector<TrackRef>>(services.library.tracksByGenre(genre));
  _list = Gtk::make_managed<TrackListView>(services, std::move(tracks), false, genre);
  pack_start(*_list, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace hv

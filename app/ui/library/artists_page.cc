/*
 * Lists the artists in one of two orders and opens an artist's page from each row. `_alphabetical`
 * is the state behind it: the constructor takes it from the services, `_showOrder` draws it on the
 * button, and `refresh` picks the matching list from the index. `_toggleOrder` flips it before
 * anything else, because the later steps read it.
 */
#include "app/ui/library/artists_page.h"

#include "app/ui/library/artist_detail_page.h"
#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/page_parts.h"
#include "app/ui/library/play_options.h"
#include "app/ui/library/tap_target.h"
#include "app/ui/widgets/artist_avatar.h"
#include "app/ui/widgets/buttons.h"

namespace hv {
namespace {

// Keeps the artist's name but not the songs. A long press looks them up at that moment, so they
// may differ from the count written when the row was made.
class ArtistRow : public TapTarget {
 public:
  ArtistRow(AppServices& services, std::string artist, std::size_t songs)
      : _s(services), _artist(std::move(artist)) {
    auto* row = listRow(16);
    row->pack_start(*Gtk::make_managed<ArtistAvatar>(_s.pictures, _s.library, _artist, 52),
                    Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    auto* name = label(_artist, "row-title");
    auto* count = label(songCount(songs), "secondary");
    for (auto* line : {name, count}) {
      line->set_xalign(0);
      line->set_ellipsize(Pango::ELLIPSIZE_END);
      line->set_single_line_mode(true);
      text->pack_start(*line, Gtk::PACK_SHRINK);
    }
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*icon("go-next-symbolic", 24), Gtk::PACK_SHRINK);
    row->show_all();
    add(*row);
    setText({_artist, songCount(songs)});
  }

 protected:
  void onTap() override { pushPage(*this, *Gtk::make_managed<ArtistDetailPage>(_s, _artist)); }
  void onLongPress() override {
    showPlayOptions(*this, _s, _artist, _s.library.tracksByArtist(_artist));
  }

 private:
  AppServices& _s;
  std::string _artist;
};

}  // namespace

// Where the services offer no stored order, the page starts with most songs first.
ArtistsPage::ArtistsPage(AppServices& services)
    : LibraryPage(services, kTitle),
      _alphabetical(services.artistsAlphabetical ? services.artistsAlphabetical() : false),
      _order(Gtk::make_managed<Gtk::Button>()) {
  auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  _orderIcon = icon("view-sort-ascending-symbolic", 24);
  _orderLabel = label("");
  inside->pack_start(*_orderIcon, Gtk::PACK_SHRINK);
  inside->pack_start(*_orderLabel, Gtk::PACK_SHRINK);
  inside->show();
  _order->add(*inside);
  _order->set_relief(Gtk::RELIEF_NONE);
  _order->set_focus_on_click(false);
  _order->set_size_request(-1, 56);
  _order->get_style_context()->add_class("order-button");
  _order->signal_clicked().connect(sigc::mem_fun(*this, &ArtistsPage::_toggleOrder));
  _order->show();
  addTitleEnd(*_order);
  // Has to follow the creation of the icon and label, which are null until then; it also replaces
  // the label's empty text.
  _showOrder();
  _list = Gtk::make_managed<LazyGrid>();
  setContent(*_list);
}

ArtistsPage::~ArtistsPage() = default;

void ArtistsPage::_showOrder() {
  _orderIcon->set_from_icon_name(
      _alphabetical ? "view-sort-ascending-symbolic" : "view-sort-descending-symbolic",
      Gtk::ICON_SIZE_BUTTON);
  // The pixel size takes precedence over `ICON_SIZE_BUTTON`, so the icon is 24 pixels in both
  // orders.
  _orderIcon->set_pixel_size(24);
  _orderLabel->set_text(_alphabetical ? kAlphabetical : kMostSongs);
  setAccessibleName(*_order, _alphabetical ? kAlphabetical : kMostSongs);
}

// From A–Z, a press sets the flag to false: the button then reads "Most songs" and `refresh` uses
// `artistsBySongs()`. Without a service to store it, the choice lasts only as long as this page.
void ArtistsPage::_toggleOrder() {
  _alphabetical = !_alphabetical;
  // The order is in effect at once; storing it may finish later.
  if (_s.setArtistsAlphabetical) spawn(_s.setArtistsAlphabetical(_alphabetical), "artists order");
  _showOrder();
  refreshNow();
  _list->scrollToTop();
}

bool ArtistsPage::refresh(const LibraryIndex&) {
  const std::shared_ptr<const LibraryIndex> index = _s.library.index();
  // Either list lives inside the index, so the pointer shares ownership of the index itself. The
  // callback captures the index as well, so that names and song counts come from the same state of
  // the library even after a newer index replaces it.
  _artists = {index, _alphabetical ? &index->artists() : &index->artistsBySongs()};
  _list->showList(static_cast<int>(_artists->size()),
                  [this, artists = _artists, index](int position, int) -> Gtk::Widget* {
                    const std::string& artist = (*artists)[position];
                    return Gtk::make_managed<ArtistRow>(_s, artist,
                                                        index->tracksByArtist(artist).size());
                  });
  return !_artists->empty();
}

}  // namespace hv

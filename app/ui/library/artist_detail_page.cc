/*
 * Builds one artist's page from two lists read in the constructor; the counts, the play buttons,
 * the switch labels and the content all use those same lists, so their numbers agree. Albums and
 * songs share a single lazy grid. The songs half of the switch drives it: its toggled signal
 * updates the flag for the part shown, and the grid is filled again from that flag.
 */
#include "app/ui/library/artist_detail_page.h"

#include "app/ui/library/album_card.h"
#include "app/ui/library/lazy_grid.h"
#include "app/ui/library/page_parts.h"
#include "app/ui/library/track_tile.h"
#include "app/ui/widgets/artist_avatar.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {
namespace {

// The button comes back alone in its group, so the caller has to join the two. Its content is a
// box, not a plain label, hence the accessible name set by hand.
Gtk::RadioButton* switchPart(const std::string& iconName, const std::string& text) {
  auto* part = Gtk::make_managed<Gtk::RadioButton>();
  part->set_mode(false);  // drawn as a button, not a dot
  auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  inside->set_halign(Gtk::ALIGN_CENTER);
  inside->pack_start(*icon(iconName, 24), Gtk::PACK_SHRINK);
  inside->pack_start(*label(text), Gtk::PACK_SHRINK);
  inside->show();
  part->add(*inside);
  part->set_size_request(-1, 56);
  part->set_focus_on_click(false);
  part->get_style_context()->add_class("switch-part");
  setAccessibleName(*part, text);
  part->show();
  return part;
}

}  // namespace

ArtistDetailPage::ArtistDetailPage(AppServices& services, std::string artist)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _s(services), _artist(std::move(artist)) {
  setAccessibleName(*this, _artist);
  pack_start(*titleBar(_artist, nullptr, true), Gtk::PACK_SHRINK);
  _tracks = std::make_shared<const std::vector<TrackRef>>(_s.library.tracksByArtist(_artist));
  _albums = _s.library.albumsByArtist(_artist);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 24);
  who->set_margin_start(24);
  who->set_margin_end(24);
  who->set_margin_top(8);
  who->pack_start(*Gtk::make_managed<ArtistAvatar>(_s.pictures, _s.library, _artist, 120),
                  Gtk::PACK_SHRINK);
  auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  words->set_valign(Gtk::ALIGN_CENTER);
  auto* name = label(_artist, "headline");
  name->set_xalign(0);
  name->set_line_wrap(true);
  name->set_lines(2);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  // A natural width of one character keeps a long name from widening the page; the label still
  // wraps across the space its expanding box gets.
  name->set_max_width_chars(1);
  words->pack_start(*name, Gtk::PACK_SHRINK);
  auto* counts =
      label(albumCount(_albums.size()) + " \u00b7 " + songCount(_tracks->size()), "secondary");
  counts->set_xalign(0);
  words->pack_start(*counts, Gtk::PACK_SHRINK);
  who->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*who, Gtk::PACK_SHRINK);
  header->pack_start(*Gtk::make_managed<PlayButtonsRow>(_s, _tracks, _artist), Gtk::PACK_SHRINK);

  auto* parts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  parts->get_style_context()->add_class("linked");
  parts->set_halign(Gtk::ALIGN_START);
  parts->set_margin_start(20);
  parts->set_margin_bottom(8);
  _albumsPart =
      switchPart("media-optical-cd-audio-symbolic", "Albums (" + wholeNumber(_albums.size()) + ")");
  _songsPart =
      switchPart("audio-x-generic-symbolic", "All songs (" + wholeNumber(_tracks->size()) + ")");
  auto group = _albumsPart->get_group();
  _songsPart->set_group(group);
  _albumsPart->set_active(true);
  parts->pack_start(*_albumsPart, Gtk::PACK_SHRINK);
  parts->pack_start(*_songsPart, Gtk::PACK_SHRINK);
  header->pack_start(*parts, Gtk::PACK_SHRINK);
  header->show_all();

  _content = Gtk::make_managed<LazyGrid>();
  _content->setHeader(header);
  pack_start(*_content, Gtk::PACK_EXPAND_WIDGET);
  _content->show();
  _fill();
  // Connected after the first fill, so the setup above fills the grid only once. Listening to one
  // button is enough, as turning either on turns the other off.
  _songsPart->signal_toggled().connect([this] {
    if (_songsPart->get_active() != _showSongs) {
      _showSongs = _songsPart->get_active();
      _fill();
    }
  });
}

// Turns the wanted button on, since a radio button can't be switched off by itself. The toggled
// handler does the rest; asking for the part already shown changes nothing.
void ArtistDetailPage::showSongs(bool songs) {
  (songs ? _songsPart : _albumsPart)->set_active(true);
}

void ArtistDetailPage::_fill() {
  if (!_showSongs) {
    // Width over height: a tile 210 pixels wide comes out about 309 high, against 292 at the
    // default 0.72.
    _content->showGrid(static_cast<int>(_albums.size()), {.aspect = 0.68},
                       [this](int index, int width) -> Gtk::Widget* {
                         return AlbumCard::forArtistPage(_s, _albums[index], width);
                       });
    return;
  }
  _content->showList(static_cast<int>(_tracks->size()), [this](int index, int) -> Gtk::Widget* {
    // The handler holds its own share of the list and no pointer to the page. A tap on the row
    // with index 3 passes the whole list and 3, and shuffle is read at the tap, not when the row
    // is made.
    TrackList list = _tracks;
    AppServices& services = _s;
    auto play = [&services, list, index] {
      spawn(services.player.playTracks(*list, services.player.shuffled.value(), index), "play");
    };
    return Gtk::make_managed<TrackTile>(_s, (*_tracks)[index], std::move(play));
  });
}

}  // namespace hv

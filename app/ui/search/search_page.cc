/*
 * Turns what is typed into a page of matching artists, albums and songs. Each change of the field
 * restarts a timer; when it runs out, _setQuery stores the text and _redraw searches the library
 * index and builds the results anew. The clear button takes the same path without the pause.
 * _redraw remembers the index it searched, so that on_map can tell when the page returns to view
 * with outdated results.
 */
#include "app/ui/search/search_page.h"

#include "app/ui/library/album_card.h"
#include "app/ui/library/artist_detail_page.h"
#include "app/ui/library/page_parts.h"
#include "app/ui/library/tap_target.h"
#include "app/ui/library/track_tile.h"
#include "app/ui/widgets/artist_avatar.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {
namespace {

constexpr int kCardWidth = 170;
constexpr int kStripHeight = 250;

// A row for one artist that opens the artist's page when tapped. It keeps its own copy of the
// name, because the list of matches in _redraw is gone by the time of a tap.
class FoundArtist : public TapTarget {
 public:
  FoundArtist(AppServices& services, std::string artist)
      : _s(services), _artist(std::move(artist)) {
    auto* row = listRow(16);
    row->pack_start(*Gtk::make_managed<ArtistAvatar>(_s.pictures, _s.library, _artist, 44),
                    Gtk::PACK_SHRINK);
    auto* name = label(_artist, "row-title");
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    row->show_all();
    add(*row);
    setText({_artist});
    show();
  }

 protected:
  void onTap() override { pushPage(*this, *Gtk::make_managed<ArtistDetailPage>(_s, _artist)); }

 private:
  AppServices& _s;
  std::string _artist;
};

// Only shortens: without the test, resize would pad a short list with empty elements. With a count
// of 5, seven items become five and three stay three.
template <class T>
std::vector<T> firstOf(std::vector<T> all, std::size_t count) {
  if (all.size() > count) all.resize(count);
  return all;
}

}  // namespace

// _songs starts as an empty list rather than a null pointer, because songs() dereferences it even
// before the first search.
SearchPage::SearchPage(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _s(services),
      _clock(currentScheduler()),
      _songs(std::make_shared<const std::vector<TrackRef>>()) {
  setAccessibleName(*this, kTitle);
  pack_start(*titleBar(kTitle), Gtk::PACK_SHRINK);

  _fieldBox.get_style_context()->add_class("search-field");
  _fieldBox.set_margin_start(24);
  _fieldBox.set_margin_end(24);
  _fieldBox.set_margin_bottom(12);
  _fieldBox.pack_start(*icon("system-search-symbolic", 28), Gtk::PACK_SHRINK);
  _field.set_placeholder_text(kHint);
  _field.set_has_frame(false);
  _field.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
  _field.set_hexpand(true);
  setAccessibleName(_field, kHint);
  _fieldBox.pack_start(_field, Gtk::PACK_EXPAND_WIDGET);
  _clearButton = iconButton("edit-clear-symbolic", 24, kClear);
  // Lets the show_all below pass over the button, which belongs on screen only while there is
  // text.
  _clearButton->set_no_show_all(true);
  _clearButton->hide();
  _clearButton->signal_clicked().connect(sigc::mem_fun(*this, &SearchPage::_clear));
  _fieldBox.pack_end(*_clearButton, Gtk::PACK_SHRINK);
  _fieldBox.show_all();
  // The bar keeps the height it has with its clear button: it does not grow at the first key.
  _clearButton->show();
  int least = 0, natural = 0;
  _fieldBox.get_preferred_height(least, natural);
  _clearButton->hide();
  _fieldBox.set_size_request(-1, natural);
  pack_start(_fieldBox, Gtk::PACK_SHRINK);
  _field.signal_changed().connect(sigc::mem_fun(*this, &SearchPage::_onChanged));

  _results.show();
  pack_start(_results, Gtk::PACK_EXPAND_WIDGET);
}

SearchPage::~SearchPage() = default;

std::string SearchPage::nothingMatches(const std::string& query) {
  return "Nothing in your music folders matches \u201c" + query + "\u201d.";
}

std::string SearchPage::moreSongs(std::size_t shown, std::size_t found) {
  return "Showing the first " + wholeNumber(shown) + " of " + songCount(found) +
         ". Type more to find the one you want.";
}

// The button follows the text at once; only the search waits. Keys at 0, 100 and 200 ms cancel the
// first two timers and give one search at 450 ms. The text is captured by value, so the search
// uses what stood in the field when the timer was set.
void SearchPage::_onChanged() {
  const std::string text = _field.get_text();
  _clearButton->set_visible(!text.empty());
  _debounce.cancel();
  _debounce = _clock.after(kPause, [this, text] {
    // The timer has fired, so its handle is dropped before the results are redrawn.
    _debounce = {};
    _setQuery(text);
  });
}

void SearchPage::_clear() {
  _field.set_text("");
  // Has to follow set_text, which emits changed and so starts a new timer through _onChanged.
  // Cancelled any earlier, that timer would draw the empty results a second time after the pause.
  _debounce.cancel();
  _setQuery("");
  _field.grab_focus();
}

// Redraws even when the query is the same as before, as after a letter typed and deleted within
// the pause.
void SearchPage::_setQuery(std::string query) {
  _query = std::move(query);
  _redraw();
}

void SearchPage::on_map() {
  Gtk::Box::on_map();
  // Back on this page after the library changed: the results follow it.
  if (_searched && _searched != _s.library.index()) _redraw();
}

Gtk::Widget* SearchPage::_header(const std::string& title) {
  auto* heading = label(title, "headline");
  heading->set_xalign(0);
  heading->set_margin_start(20);
  heading->set_margin_top(16);
  heading->set_margin_bottom(8);
  return heading;
}

// Throws away all result widgets and builds new ones, so pointers to old rows do not survive a
// call. It returns early with an empty area for an empty query, and with a single message when
// nothing matches.
void SearchPage::_redraw() {
  ++_redraws;
  // get_children returns a separate vector, so deleting the widgets does not disturb the loop; a
  // deleted widget leaves its container by itself.
  for (auto* child : _results.get_children()) delete child;  // managed
  // Holding the index keeps the three searches on the same one, even if the library replaces it
  // later.
  _searched = _s.library.index();
  const auto artists = firstOf(_searched->searchArtists(_query), kMaxArtists);
  const auto albums = firstOf(_searched->searchAlbums(_query), kMaxAlbums);
  const auto allSongs = _searched->searchTracks(_query);
  // A new list each time instead of a change to the old one, which earlier play callbacks may
  // still share. allSongs stays uncut because its size is needed for the line under the songs.
  _songs = std::make_shared<const std::vector<TrackRef>>(firstOf(allSongs, kMaxSongs));

  // Tested only after the searches, so that _searched and _songs are up to date for an empty query
  // too. The test is on what searchQuery makes of the text, not on the text itself.
  if (searchQuery(_query).empty()) return;
  if (artists.empty() && albums.empty() && _songs->empty()) {
    auto* nothing = label(nothingMatches(_query), "secondary");
    nothing->set_line_wrap(true);
    nothing->set_justify(Gtk::JUSTIFY_CENTER);
    nothing->set_halign(Gtk::ALIGN_CENTER);
    nothing->set_valign(Gtk::ALIGN_CENTER);
    nothing->set_margin_start(24);
    nothing->set_margin_end(24);
    _results.pack_start(*nothing, Gtk::PACK_EXPAND_WIDGET);
    return;
  }

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_margin_bottom(16);
  if (!artists.empty()) {
    column->pack_start(*_header("Artists"), Gtk::PACK_SHRINK);
    for (const auto& artist : artists)
      column->pack_start(*Gtk::make_managed<FoundArtist>(_s, artist), Gtk::PACK_SHRINK);
  }
  if (!albums.empty()) {
    column->pack_start(*_header("Albums"), Gtk::PACK_SHRINK);
    // Scrolls sideways only, inside a page that scrolls only up and down. Ten cards of 170 with
    // nine gaps of 16 and two margins of 20 come to 1884 pixels, more than many windows are wide.
    auto* strip = Gtk::make_managed<Gtk::ScrolledWindow>();
    strip->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    strip->set_size_request(-1, kStripHeight);
    auto* cards = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
    cards->set_margin_start(20);
    cards->set_margin_end(20);
    for (const auto& album : albums) {
      auto* card = AlbumCard::forAlbum(_s, album, kCardWidth);
      card->set_valign(Gtk::ALIGN_START);
      cards->pack_start(*card, Gtk::PACK_SHRINK);
    }
    strip->add(*cards);
    column->pack_start(*strip, Gtk::PACK_SHRINK);
  }
  if (!_songs->empty()) {
    column->pack_start(*_header("Songs"), Gtk::PACK_SHRINK);
    for (int index = 0; index < static_cast<int>(_songs->size()); ++index) {
      // Each callback shares the one list instead of copying up to 50 songs, and keeps it alive
      // after a later redraw has replaced _songs. It captures the services and not the page. A tap
      // on the third song passes the whole listed selection with index 2, not just that song.
      auto songs = _songs;
      AppServices& services = _s;
      auto play = [&services, songs, index] {
        spawn(services.player.playTracks(*songs, false, index), "play");
      };
      column->pack_start(*Gtk::make_managed<TrackTile>(_s, (*_songs)[index], std::move(play)),
                         Gtk::PACK_SHRINK);
    }
    // With 120 songs found and 50 listed the line appears; with exactly 50 found it does not.
    if (allSongs.size() > _songs->size()) {
      auto* more = label(moreSongs(_songs->size(), allSongs.size()), "secondary");
      more->set_line_wrap(true);
      more->set_xalign(0);
      more->set_margin_start(20);
      more->set_margin_end(20);
      more->set_margin_top(12);
      column->pack_start(*more, Gtk::PACK_SHRINK);
    }
  }
  scroller->add(*column);
  scroller->show_all();
  _results.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace hv

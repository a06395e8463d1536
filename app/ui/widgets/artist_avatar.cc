/*
 * Paints an artist as a circle and keeps its picture current through two asynchronous steps,
 * finding a file path and decoding that file. A new artist starts _load, which shows a saved image
 * and, without a saved photo, sets a timer that spawns _find. Saved images, lookup results and
 * change events all end in _show, which takes a picture already decoded or spawns _decode. Each
 * coroutine checks after its wait that the artist or path it began with is still current.
 */
#include "app/ui/widgets/artist_avatar.h"

#include <algorithm>
#include <cmath>

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/cover_art.h"
#include "app/ui/widgets/picture_decoder.h"

namespace hv {
namespace {

constexpr int kSmallestDecode = 64;
constexpr double kInitialShare = 0.42;

const Gdk::RGBA& circleFill() {
  static const Gdk::RGBA fill("#5A4000");
  return fill;
}
const Gdk::RGBA& initialInk() {
  static const Gdk::RGBA ink("#FFDDA6");
  return ink;
}

}  // namespace

// Works on characters, not bytes, so an accented first letter stays whole; a name that is not
// valid UTF-8 is first converted from the locale's encoding. "  abba" gives "A", and a name of
// spaces alone gives "?".
std::string ArtistAvatar::initialOf(const std::string& name) {
  Glib::ustring text(name);
  if (!text.validate()) text = Glib::ustring(Glib::locale_to_utf8(name));
  auto first =
      std::find_if(text.begin(), text.end(), [](gunichar c) { return !g_unichar_isspace(c); });
  if (first == text.end()) return "?";
  return Glib::ustring(1, *first).uppercase();
}

ArtistAvatar::ArtistAvatar(PictureSource& pictures, Library& library, std::string artist, int size)
    : _pictures(pictures), _library(library), _artist(std::move(artist)), _size(size) {
  // Drawn on its parent's window: a window of its own would take the clicks meant for
  // the card or row it sits in.
  set_has_window(false);
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(*this, "Picture of " + _artist);
  _photosListener = _pictures.artistPhotosChanged().addListener([this] { _refresh(); });
  _coversListener = _pictures.coversChanged().addListener([this] { _refresh(); });
  _load();
}

void ArtistAvatar::setArtist(std::string artist) {
  if (artist == _artist) return;
  _artist = std::move(artist);
  setAccessibleName(*this, "Picture of " + _artist);
  // Cleared here because _load replaces the picture only when an image is saved: otherwise the
  // former artist's picture would stay.
  _path.reset();
  _picture.reset();
  _undecodable = false;
  _decoding.cancelAll();
  queue_draw();
  _load();
}

void ArtistAvatar::_load() {
  _timer.cancel();
  _lookup.cancelAll();
  _lookupWanted = false;
  if (auto image = _pictures.cachedArtistImage(_artist, _library.tracksByArtist(_artist)))
    _show(*image);
  // Only a photo ends the search: a song's cover may already be shown, yet the lookup still goes
  // ahead.
  if (_pictures.cachedArtistPhoto(_artist)) return;
  _lookupWanted = true;
  // A widget not yet realized, as during construction, starts its pause all the same; one that was
  // shown and is now hidden leaves _lookupWanted set for on_map.
  if (!get_mapped() && get_realized()) return;  // looked up when it is shown again
  const std::string artist = _artist;
  _timer = currentScheduler().after(kLookupDelay, [this, artist] {
    _timer = {};
    _lookupWanted = false;
    _lookup.spawn(_find(artist), "artist picture lookup");
  });
}

void ArtistAvatar::on_unmap() {
  // Off screen (scrolled away, page left): a lookup not yet started is not wanted now.
  _timer.cancel();
  Gtk::DrawingArea::on_unmap();
}

void ArtistAvatar::on_map() {
  Gtk::DrawingArea::on_map();
  // _lookupWanted turns false when the pause runs out, so a lookup that found nothing is not
  // repeated each time the view returns.
  if (_lookupWanted && !_timer && _lookup.running() == 0) _load();
}

Task<void> ArtistAvatar::_find(std::string artist) {
  std::vector<TrackRef> songs = _library.tracksByArtist(artist);
  auto asking = _pictures.artistImage(artist, std::move(songs));
  std::optional<std::string> found = co_await std::move(asking);
  if (artist != _artist || !found || found == _path) co_return;
  _show(*found);
}

void ArtistAvatar::_refresh() {
  auto image = _pictures.cachedArtistImage(_artist, _library.tracksByArtist(_artist));
  if (image && image != _path) _show(*image);
}

void ArtistAvatar::_show(const std::string& path) {
  _path = path;
  _undecodable = false;
  _decoding.cancelAll();
  if (auto known = decodedPicture(path, _pixels())) {
    _picture = known;
    queue_draw();
    return;
  }
  _decoding.spawn(_decode(path), "artist picture decoding");
}

Task<void> ArtistAvatar::_decode(std::string path) {
  auto decoding = decodePicture(path, _pixels());
  Glib::RefPtr<Gdk::Pixbuf> picture = co_await std::move(decoding);
  if (_path != path) co_return;
  _picture = picture;
  _undecodable = !picture;
  queue_draw();
}

// In device pixels: a size of 40 at scale factor 2 asks for 80, while 24 at factor 1 is raised to
// 64.
int ArtistAvatar::_pixels() const {
  return std::max(kSmallestDecode, _size * std::max(1, get_scale_factor()));
}

bool ArtistAvatar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = std::min(get_allocated_width(), get_allocated_height());
  cr->translate((get_allocated_width() - size) / 2, (get_allocated_height() - size) / 2);
  cr->arc(size / 2, size / 2, size / 2, 0, 2 * M_PI);
  cr->clip();
  if (_picture) {
    paintFilled(cr, _picture, size);
    return true;
  }
  Gdk::Cairo::set_source_rgba(cr, circleFill());
  cr->paint();
  // A picture that cannot be decoded leaves the plain circle.
  if (_path && _undecodable) return true;
  auto layout = create_pango_layout(initialOf(_artist));
  Pango::FontDescription font = get_style_context()->get_font();
  font.set_weight(Pango::WEIGHT_SEMIBOLD);
  // An absolute size is in Pango units and ignores the font resolution: a 100 px circle gets a 42
  // px initial.
  font.set_absolute_size(size * kInitialShare * PANGO_SCALE);
  layout->set_font_description(font);
  int width = 0, height = 0;
  layout->get_pixel_size(width, height);
  Gdk::Cairo::set_source_rgba(cr, initialInk());
  cr->move_to((size - width) / 2, (size - height) / 2);
  layout->show_in_cairo_context(cr);
  return true;
}

}  // namespace hv

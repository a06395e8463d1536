/*
 * Paints an album cover with rounded corners, or a placeholder icon, and holds the drawing helpers
 * for it. A change of album or online mode runs _load, which passes a saved cover to _show or sets
 * a timer that spawns _find; a path found later also goes to _show. From there the picture is
 * taken already decoded or comes from _decode. _albumKey tells a late lookup that it is stale, and
 * _path does the same for a late decoding.
 */
#include "app/ui/widgets/cover_art.h"

#include <algorithm>
#include <cmath>

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/picture_decoder.h"

namespace hv {
namespace {

constexpr int kSmallestDecode = 64;
const char* const kPlaceholderIcon = "media-optical-cd-audio-symbolic";
const Gdk::RGBA& placeholderFill() {
  static const Gdk::RGBA fill("#1E242D");
  return fill;
}
const Gdk::RGBA& placeholderInk() {
  static const Gdk::RGBA ink("#8A929E");
  return ink;
}

}  // namespace

// Cairo joins the four arcs with the straight sides by itself, clockwise from the top right
// corner. The radius is held to half the side: 30 on a square of 40 becomes 20, which draws a
// circle.
void roundedSquare(const Cairo::RefPtr<Cairo::Context>& cr, double size, double radius) {
  radius = std::clamp(radius, 0.0, size / 2);
  const double quarter = M_PI / 2;
  cr->begin_new_sub_path();
  cr->arc(size - radius, radius, radius, -quarter, 0);
  cr->arc(size - radius, size - radius, radius, 0, quarter);
  cr->arc(radius, size - radius, radius, quarter, 2 * quarter);
  cr->arc(radius, radius, radius, 2 * quarter, 3 * quarter);
  cr->close_path();
}

void paintFilled(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture,
                 double size) {
  const double width = picture->get_width(), height = picture->get_height();
  // The shorter side fills the square. A 300 x 200 picture at size 100 is scaled by 0.5, and its x
  // offset, counted in picture pixels, is (200 - 300) / 2 = -50. The overhang is still painted, so
  // the caller must have set a clip.
  const double scale = size / std::min(width, height);
  cr->save();
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, picture, (size / scale - width) / 2,
                                (size / scale - height) / 2);
  cr->paint();
  cr->restore();
}

Glib::RefPtr<Gdk::Pixbuf> symbolicIcon(const std::string& name, int pixels,
                                       const Gdk::RGBA& colour) {
  try {
    auto info =
        Gtk::IconTheme::get_default()->lookup_icon(name, pixels, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (!info) return {};
    bool wasSymbolic = false;
    return info.load_symbolic(colour, colour, colour, colour, wasSymbolic);
  } catch (const Glib::Error&) {
    return {};
  }
}

CoverArt::CoverArt(PictureSource& pictures, TrackRef track, int size, int radius, bool online)
    : _pictures(pictures), _track(std::move(track)), _size(size), _radius(radius), _online(online) {
  // Drawn on its parent's window: a window of its own would take the clicks meant for
  // the card or row it sits in.
  set_has_window(false);
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_style_context()->add_class("cover-art");
  setAccessibleName(*this, _track ? "Cover of " + _track->album() : "Cover");
  _coversListener = _pictures.coversChanged().addListener([this] { _onCoversChanged(); });
  _load();
}

void CoverArt::setTrack(TrackRef track, std::optional<bool> online) {
  const bool newOnline = online.value_or(_online);
  const std::string key = track ? track->albumKey() : std::string();
  // Replaced even when the album is the same, so track() and later lookups use the new song; the
  // key is read above, before the move empties the pointer.
  _track = std::move(track);
  if (key == _albumKey && newOnline == _online) return;
  _online = newOnline;
  setAccessibleName(*this, _track ? "Cover of " + _track->album() : "Cover");
  _load();
}

void CoverArt::on_unmap() {
  // Off screen (scrolled away, page left): a lookup not yet started is not wanted.
  _timer.cancel();
  Gtk::DrawingArea::on_unmap();
}

void CoverArt::on_map() {
  Gtk::DrawingArea::on_map();
  // Without a cover the search starts again each time the view comes back on screen, even if an
  // earlier lookup found nothing.
  if (!_path && _track && !_timer && _lookup.running() == 0) _load();
}

void CoverArt::setDisplaySize(int size) {
  if (size == _size || size <= 0) return;
  const bool first = _size == 0;
  _size = size;
  queue_draw();
  _resizeTimer.cancel();
  // The first side is decoded for at once, as no picture exists yet; each later change restarts
  // the pause.
  if (first) {
    _decodeForSize();
    return;
  }
  _resizeTimer = currentScheduler().after(kResizePause, [this] {
    _resizeTimer = {};
    _decodeForSize();
  });
}

void CoverArt::_decodeForSize() {
  if (!_path || pictureSide() == _pixels()) return;
  const std::string path = *_path;
  // _show returns early for the path already shown, so the path is cleared first; the copy above
  // keeps the text alive.
  _path.reset();
  _show(path);
}

void CoverArt::_load() {
  _timer.cancel();
  _lookup.cancelAll();
  _albumKey = _track ? _track->albumKey() : std::string();
  std::optional<std::string> path = _track ? _pictures.cachedCoverPath(*_track) : std::nullopt;
  if (path) {
    _show(*path);
    return;
  }
  // Another album: its cover is not the one shown.
  _path.reset();
  _picture.reset();
  _decoding.cancelAll();
  queue_draw();
  if (!_track) return;
  const std::string key = _albumKey;
  // A view not yet realized, as during construction, goes on to set the timer; for one that is
  // hidden, on_map calls _load again.
  if (!get_mapped() && get_realized()) return;  // looked up when it is shown again
  _timer = currentScheduler().after(_online ? Duration::zero() : kLookupDelay, [this, key] {
    _timer = {};
    _lookup.spawn(_find(key), "cover lookup");
  });
}

Task<void> CoverArt::_find(std::string albumKey) {
  TrackRef song = _track;
  auto asking = _pictures.cover(song, _online);
  std::optional<std::string> found = co_await std::move(asking);
  // Cancelled with the view; a lookup for another album is stale.
  if (albumKey != _albumKey || !found || found == _path) co_return;
  _show(*found);
}

void CoverArt::_show(const std::string& path) {
  // The same path is taken up again only when it has neither a picture nor a decoding under way,
  // as after a failed decoding.
  if (_path == path && (_picture || _decoding.running() > 0)) return;
  _path = path;
  _decoding.cancelAll();
  if (_size == 0) return;  // decoded once the parent gives the side
  // The old picture stays until the new one is decoded, so a new song does not flash.
  if (auto known = decodedPicture(path, _pixels())) {
    _picture = known;
    queue_draw();
    return;
  }
  _decoding.spawn(_decode(path), "cover decoding");
}

Task<void> CoverArt::_decode(std::string path) {
  auto decoding = decodePicture(path, _pixels());
  Glib::RefPtr<Gdk::Pixbuf> picture = co_await std::move(decoding);
  if (_path != path) co_return;
  _picture = picture;  // null when undecodable: the placeholder shows
  queue_draw();
}

void CoverArt::_onCoversChanged() {
  // Only fills a gap: a cover already shown is kept when the saved covers change.
  if (_path || !_track) return;
  if (auto path = _pictures.cachedCoverPath(*_track)) _show(*path);
}

int CoverArt::pictureSide() const {
  return _picture ? std::min(_picture->get_width(), _picture->get_height()) : 0;
}

// In device pixels: a size of 48 at scale factor 2 asks for 96, while 20 at factor 1 is raised to
// 64.
int CoverArt::_pixels() const {
  return std::max(kSmallestDecode, _size * std::max(1, get_scale_factor()));
}

bool CoverArt::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = std::min(get_allocated_width(), get_allocated_height());
  cr->translate((get_allocated_width() - size) / 2, (get_allocated_height() - size) / 2);
  // The corners shrink or grow with the side really drawn: a radius of 8 meant for 100 becomes 4
  // when only 50 is allocated. A _size of 0 would divide by zero, so the radius is then used as
  // given.
  roundedSquare(cr, size, _size > 0 ? _radius * size / _size : _radius);
  cr->clip();
  if (_picture) {
    paintFilled(cr, _picture, size);
    return true;
  }
  Gdk::Cairo::set_source_rgba(cr, placeholderFill());
  cr->paint();
  const int iconPixels = std::max(8, static_cast<int>(size / 2));
  // The icon is kept between draws and loaded again only when its width differs from the one
  // needed or no icon was loaded.
  if (!_placeholderIcon || _placeholderIcon->get_width() != iconPixels)
    _placeholderIcon = symbolicIcon(kPlaceholderIcon, iconPixels, placeholderInk());
  if (_placeholderIcon) {
    Gdk::Cairo::set_source_pixbuf(cr, _placeholderIcon, (size - iconPixels) / 2,
                                  (size - iconPixels) / 2);
    cr->paint();
  }
  return true;
}

}  // namespace hv

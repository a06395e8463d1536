/*
 * Turns an image file into a picture of the wanted size and keeps it for the next request.
 * `decodePicture` asks the shared store first, hands the file to a worker on a miss, and back
 * after the await wraps the result and stores it. The store pairs a map with a list of keys in
 * order of use, and the two must change together.
 */
#include "app/ui/widgets/picture_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "app/async/background.h"

namespace hv {
namespace {

using Decoded = std::shared_ptr<GdkPixbuf>;

// On a worker: plain GdkPixbuf, no toolkit wrappers.
Decoded decodeFile(const std::string& path, int pixels) {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0)
    return nullptr;
  // The shorter side decides: 300 × 200 at 100 pixels gives scale 0.5, so 150 × 100.
  const double scale = static_cast<double>(pixels) / std::min(width, height);
  const int w = std::max(1, static_cast<int>(width * scale + 0.5));
  const int h = std::max(1, static_cast<int>(height * scale + 0.5));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), w, h, FALSE, nullptr);
  return pixbuf ? Decoded(pixbuf, g_object_unref) : nullptr;
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> DecodedPictures::find(const std::string& path, int pixels) {
  auto found = _pictures.find(Key(path, pixels));
  if (found == _pictures.end()) return {};
  // Splicing moves the node without invalidating `place`.
  _order.splice(_order.begin(), _order, found->second.place);
  return found->second.picture;
}

void DecodedPictures::keep(const std::string& path, int pixels,
                           const Glib::RefPtr<Gdk::Pixbuf>& picture) {
  const Key key(path, pixels);
  const std::size_t size = picture ? picture->get_byte_length() : 0;
  // A picture over the bound would empty the store and still not fit. The key can be present
  // already when two calls decoded the same file at once; the first result stays.
  if (!picture || size > _maxBytes || _pictures.count(key)) return;
  while (_bytes + size > _maxBytes && !_order.empty()) {
    auto oldest = _pictures.find(_order.back());
    _bytes -= oldest->second.bytes;
    _pictures.erase(oldest);
    _order.pop_back();
  }
  // Goes in before the map entry, which stores the iterator to it.
  _order.push_front(key);
  _pictures.emplace(key, Kept{picture, size, _order.begin()});
  _bytes += size;
}

DecodedPictures& decodedPictures() {
  static DecodedPictures instance;
  return instance;
}

Glib::RefPtr<Gdk::Pixbuf> decodedPicture(const std::string& path, int pixels) {
  return decodedPictures().find(path, pixels);
}

Task<Glib::RefPtr<Gdk::Pixbuf>> decodePicture(std::string path, int pixels) {
  if (auto known = decodedPicture(path, pixels)) co_return known;
  decodedPictures().countDecode();
  auto work = runInBackground([path, pixels] { return decodeFile(path, pixels); });
  Decoded decoded = co_await std::move(work);
  if (!decoded) co_return Glib::RefPtr<Gdk::Pixbuf>();
  // The wrapper takes over a reference, so it gets one of its own; `decoded` drops the other.
  auto picture = Glib::wrap(static_cast<GdkPixbuf*>(g_object_ref(decoded.get())), false);
  decodedPictures().keep(path, pixels, picture);
  co_return picture;
}

}  // namespace hv

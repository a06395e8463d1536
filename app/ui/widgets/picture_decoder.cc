#include "app/ui/widgets/picture_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "app/async/background.h"

namespace hv {
namespace {

// Enough for a screenful of list rows and the large covers, at a few megabytes.
constexpr std::size_t kKept = 256;

using Key = std::pair<std::string, int>;
using Decoded = std::shared_ptr<GdkPixbuf>;

struct Kept {
  std::list<Key> order;  // most recent first
  std::map<Key, std::pair<Glib::RefPtr<Gdk::Pixbuf>, std::list<Key>::iterator>> pictures;
};

Kept& kept() {
  static Kept instance;
  return instance;
}

// On a worker: plain GdkPixbuf, no toolkit wrappers.
Decoded decodeFile(const std::string& path, int pixels) {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0)
    return nullptr;
  const double scale = static_cast<double>(pixels) / std::min(width, height);
  const int w = std::max(1, static_cast<int>(width * scale + 0.5));
  const int h = std::max(1, static_cast<int>(height * scale + 0.5));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), w, h, FALSE, nullptr);
  return pixbuf ? Decoded(pixbuf, g_object_unref) : nullptr;
}

void keep(const Key& key, const Glib::RefPtr<Gdk::Pixbuf>& picture) {
  auto& cache = kept();
  if (cache.pictures.count(key)) return;
  cache.order.push_front(key);
  cache.pictures.emplace(key, std::make_pair(picture, cache.order.begin()));
  if (cache.order.size() > kKept) {
    cache.pictures.erase(cache.order.back());
    cache.order.pop_back();
  }
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> decodedPicture(const std::string& path, int pixels) {
  auto& cache = kept();
  auto found = cache.pictures.find(Key(path, pixels));
  if (found == cache.pictures.end()) return {};
  cache.order.splice(cache.order.begin(), cache.order, found->second.second);
  return found->second.first;
}

Task<Glib::RefPtr<Gdk::Pixbuf>> decodePicture(std::string path, int pixels) {
  if (auto known = decodedPicture(path, pixels)) co_return known;
  auto work = runInBackground([path, pixels] { return decodeFile(path, pixels); });
  Decoded decoded = co_await std::move(work);
  if (!decoded) co_return Glib::RefPtr<Gdk::Pixbuf>();
  auto picture = Glib::wrap(static_cast<GdkPixbuf*>(g_object_ref(decoded.get())), false);
  keep(Key(path, pixels), picture);
  co_return picture;
}

}  // namespace hv

// Image files decoded at the size they are shown, away from the loop.
#pragma once

#include <gdkmm/pixbuf.h>

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "app/async/task.h"

namespace hv {

/// Decoded pictures by file and size, bounded by the bytes they take: the least recently
/// used go first. A picture larger than the bound is not kept. Loop thread only.
class DecodedPictures {
 public:
  /// A screenful of list rows and the large covers several times over.
  static constexpr std::size_t kDefaultMaxBytes = 64 * 1024 * 1024;

  explicit DecodedPictures(std::size_t maxBytes = kDefaultMaxBytes) : _maxBytes(maxBytes) {}

  /// The picture kept for `path` at `pixels`, or null; a found one becomes the most recent.
  Glib::RefPtr<Gdk::Pixbuf> find(const std::string& path, int pixels);
  void keep(const std::string& path, int pixels, const Glib::RefPtr<Gdk::Pixbuf>& picture);

  std::size_t bytes() const { return _bytes; }
  std::size_t count() const { return _pictures.size(); }
  /// How many files were handed to a worker to decode.
  std::size_t decodes() const { return _decodes; }
  void countDecode() { ++_decodes; }

 private:
  using Key = std::pair<std::string, int>;
  struct Kept {
    Glib::RefPtr<Gdk::Pixbuf> picture;
    std::size_t bytes;
    std::list<Key>::iterator place;
  };

  std::size_t _maxBytes;
  std::size_t _bytes = 0;
  std::size_t _decodes = 0;
  std::list<Key> _order;  // most recent first
  std::map<Key, Kept> _pictures;
};

/// The pictures kept for the whole interface.
DecodedPictures& decodedPictures();

/// Decodes the image at `path` on a worker so that its shorter side is `pixels`, keeping
/// its proportions. Gives null when the file cannot be decoded. Results are kept, so rows
/// that scroll back into view show at once. Loop thread only.
Task<Glib::RefPtr<Gdk::Pixbuf>> decodePicture(std::string path, int pixels);

/// The kept result of `decodePicture`, or null when none is kept.
Glib::RefPtr<Gdk::Pixbuf> decodedPicture(const std::string& path, int pixels);

}  // namespace hv

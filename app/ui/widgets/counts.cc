/*
 * Writes a number with its noun; countText picks the word and adds no digit grouping, so 1200
 * gives "1200 songs".
 */
#include "app/ui/widgets/counts.h"

namespace hv {

std::string countText(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string songCount(std::size_t count) {
  return countText(count, "song", "songs");
}

std::string albumCount(std::size_t count) {
  return countText(count, "album", "albums");
}

}  // namespace hv

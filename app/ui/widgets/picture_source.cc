/*
 * Cuts the year from a release date as plain text, and answers the picture-less source's two
 * lookups with none, awaiting nothing.
 */
#include "app/ui/widgets/picture_source.h"

namespace hv {

std::optional<std::string> SongDetails::year() const {
  if (!releaseDate || releaseDate->size() < 4) return std::nullopt;
  return releaseDate->substr(0, 4);
}

Task<std::optional<std::string>> NoPictures::cover(TrackRef, bool) {
  co_return std::nullopt;
}

Task<std::optional<std::string>> NoPictures::artistImage(std::string, std::vector<TrackRef>) {
  co_return std::nullopt;
}

}  // namespace hv

#include "app/library/album.h"

#include <algorithm>
#include <tuple>

namespace hv {

void Album::finish() {
  const auto before = [](const auto& a, const auto& b) {
    return std::tuple(a->discNumber(), a->trackNumber(), std::string_view(a->path())) <
           std::tuple(b->discNumber(), b->trackNumber(), std::string_view(b->path()));
  };
  // Songs mostly come in order already: checking that is one pass.
  if (!std::is_sorted(tracks.begin(), tracks.end(), before))
    std::stable_sort(tracks.begin(), tracks.end(), before);
  if (!tracks.empty()) {
    const std::string& first = tracks.front()->artist();
    const bool one = std::all_of(tracks.begin(), tracks.end(),
                                 [&](const auto& track) { return track->artist() == first; });
    artist = one ? first : kVariousArtists;
  }
  year.reset();
  for (const auto& track : tracks)
    if (track->year() && (!year || *track->year() < *year)) year = track->year();
}

}  // namespace hv

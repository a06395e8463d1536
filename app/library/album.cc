#include "app/library/album.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace hv {

void Album::finish() {
  std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) {
    return std::tuple(a->discNumber(), a->trackNumber(), std::string_view(a->path())) <
           std::tuple(b->discNumber(), b->trackNumber(), std::string_view(b->path()));
  });
  std::set<std::string_view> artists;
  for (const auto& track : tracks) artists.insert(track->artist());
  if (artists.size() == 1) artist = *artists.begin();
  if (artists.size() > 1) artist = kVariousArtists;
  year.reset();
  for (const auto& track : tracks)
    if (track->year() && (!year || *track->year() < *year)) year = track->year();
}

}  // namespace hv

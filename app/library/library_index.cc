/*
 * Answers path, artist, genre and album lookups and the text searches of an index that is already
 * built; none of these methods changes it. A search normalizes its text with `searchQuery`, then
 * asks a `SearchText` for matching positions and reads the results from the list with the same
 * numbering. The two must therefore stay in step: position i of `_titleSearch` has to be song i of
 * `_songs`, and likewise for albums and artists.
 */
#include "app/library/library_index.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <span>
#include <string_view>
#include <tuple>

namespace hv {
namespace {

// Returned by reference for unknown names, so it has to outlive every call.
const std::vector<TrackRef> kNoTracks;

// Sorts `items` by a key computed once per item; equal keys keep their order.
template <class T, class Key>
void sortByKey(std::vector<T>& items, const std::vector<Key>& keys) {
  // Positions are sorted instead of the items, since `keys` is matched to `items` by position:
  // keys {3, 1, 2} give the order {1, 2, 0}.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

std::string searchQuery(const std::string& text) {
  const std::string lower = lowerCase(text);
  const auto first = lower.find_first_not_of(" \t\r\n\f\v");
  // Blank text ends here, before `npos` could be used as a start; searches take the empty result
  // as no matches.
  if (first == std::string::npos) return {};
  return lower.substr(first, lower.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

TrackRef LibraryIndex::trackByPath(const std::string& path) const {
  // Without slots the mask would wrap around to the largest value and the probe would read past
  // the end.
  if (_pathSlots.empty()) return nullptr;
  const std::size_t mask = _pathSlots.size() - 1;
  const std::uint64_t hash = std::hash<std::string_view>()(path);
  const std::uint64_t tag = hash >> 32 << 32;
  // The slot count is a power of two, so the mask wraps the last slot to the first. It is at least
  // twice the number of songs, so a free slot always ends the loop.
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = _pathSlots[slot];
    if (entry == 0) return nullptr;
    const auto& track = _tracks[(entry & 0xFFFFFFFF) - 1];
    // Different paths can share the upper hash half, so equal tags still need the full comparison.
    if (entry >> 32 << 32 == tag && track->path() == path) return track;
  }
}

const std::vector<TrackRef>& LibraryIndex::tracksByArtist(const std::string& name) const {
  auto found = _byArtist.find(name);
  return found == _byArtist.end() ? kNoTracks : found->second;
}

const std::vector<TrackRef>& LibraryIndex::tracksByGenre(const std::string& name) const {
  auto found = _byGenre.find(name);
  return found == _byGenre.end() ? kNoTracks : found->second;
}

std::shared_ptr<const Album> LibraryIndex::albumByKey(const std::string& key) const {
  auto found = _albumsByKey.find(key);
  return found == _albumsByKey.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<const Album>> LibraryIndex::albumsByArtist(
    const std::string& name) const {
  std::vector<std::shared_ptr<const Album>> result;
  for (const auto& album : _albums)
    if (std::any_of(album->tracks.begin(), album->tracks.end(),
                    [&](const TrackRef& t) { return t->artist() == name; }))
      result.push_back(album);
  std::vector<std::tuple<bool, int, std::string>> order;
  // False sorts before true, so an album of 1999, (false, 1999, …), comes before one without a
  // year, (true, 0, …).
  for (const auto& album : result)
    order.emplace_back(!album->year, album->year.value_or(0), lowerCase(album->title));
  sortByKey(result, order);
  return result;
}

std::vector<TrackRef> LibraryIndex::searchTracks(const std::string& text) const {
  const std::string query = searchQuery(text);
  if (query.empty()) return {};
  // Artists and albums are few: which of them match decides for all their songs at once.
  std::vector<std::uint32_t> others;  // positions in `_songs`, some twice
  const auto addSongs = [&](std::span<const std::uint32_t> songs) {
    others.insert(others.end(), songs.begin(), songs.end());
  };
  // Artists and albums go before titles, because the title pass records positions only if `others`
  // already has some.
  _artistSearch.forEachHolding(query, [&](std::size_t i) { addSongs(_artistSongs.of(i)); });
  _albumSearch.forEachHolding(query, [&](std::size_t i) { addSongs(_albumSongs.of(i)); });
  std::vector<TrackRef> result;
  std::vector<std::uint32_t> byTitle;  // only needed when there are others to tell apart
  _titleSearch.forEachHolding(query, [&](std::size_t i) {
    result.push_back(_songs[i]);
    if (!others.empty()) byTitle.push_back(static_cast<std::uint32_t>(i));
  });
  if (others.empty()) return result;
  // Then the others in song order, each once and only when its title did not match: a
  // few are sorted, many are marked on a list of every song.
  if (others.size() < _songs.size() / 8) {
    // Sorting puts repeats side by side and lets `title` move forward only, which needs `byTitle`
    // ascending. With others {5, 2, 5} and byTitle {2, 7}, just 5 is added, once.
    std::sort(others.begin(), others.end());
    auto title = byTitle.begin();
    for (std::size_t k = 0; k < others.size(); ++k) {
      const std::uint32_t i = others[k];
      if (k > 0 && others[k - 1] == i) continue;
      while (title != byTitle.end() && *title < i) ++title;
      if (title == byTitle.end() || *title != i) result.push_back(_songs[i]);
    }
    return result;
  }
  std::vector<char> other(_songs.size());
  for (const std::uint32_t i : others) other[i] = true;
  // Clearing must follow the marking, or title matches would be listed twice.
  for (const std::uint32_t i : byTitle) other[i] = false;
  for (std::size_t i = 0; i < _songs.size(); ++i)
    if (other[i]) result.push_back(_songs[i]);
  return result;
}

std::vector<std::shared_ptr<const Album>> LibraryIndex::searchAlbums(
    const std::string& text) const {
  const std::string query = searchQuery(text);
  std::vector<std::shared_ptr<const Album>> result;
  if (query.empty()) return result;
  _albumSearch.forEachHolding(query, [&](std::size_t i) { result.push_back(_albums[i]); });
  return result;
}

std::vector<std::string> LibraryIndex::searchArtists(const std::string& text) const {
  const std::string query = searchQuery(text);
  std::vector<std::string> result;
  if (query.empty()) return result;
  _artistSearch.forEachHolding(query, [&](std::size_t i) { result.push_back(_artists[i]); });
  return result;
}

}  // namespace hv

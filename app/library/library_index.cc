/*
 * Answers lookups and searches from lists that were filled when the index was built, without
 * changing them. Searches normalise the query, get positions from the search texts and use those
 * in `_artists`, `_albums` and `_songs`, so each search text must keep the order of its list. The
 * lookups of an artist's or genre's songs return references into the index, which must outlive
 * their use; searches return lists of their own.
 */
#include "app/library/library_index.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string_view>
#include <tuple>

namespace hv {
namespace {

const std::vector<TrackRef> kNoTracks;

// Sorts `items` by a key computed once per item; equal keys keep their order.
template <class T, class Key>
void sortByKey(std::vector<T>& items, const std::vector<Key>& keys) {
  // Positions are sorted instead of items, so `keys` stays in step with `items`; it needs one key
  // per item.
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
  // A query of nothing but white space becomes empty, and the searches answer that with no results
  // rather than everything.
  if (first == std::string::npos) return {};
  return lower.substr(first, lower.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

TrackRef LibraryIndex::trackByPath(const std::string& path) const {
  if (_pathSlots.empty()) return nullptr;
  // Works as a mask because the number of slots is a power of two: 3 songs get 8 slots, mask 7,
  // and a probe past slot 7 goes on at 0.
  const std::size_t mask = _pathSlots.size() - 1;
  const std::uint64_t hash = std::hash<std::string_view>()(path);
  const std::uint64_t tag = hash >> 32 << 32;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = _pathSlots[slot];
    // A free slot ends the probe. One is always found, as the table has at least twice as many
    // slots as songs.
    if (entry == 0) return nullptr;
    const auto& track = _tracks[(entry & 0xFFFFFFFF) - 1];
    // The hash half rules out most other songs cheaply; equal halves can still be different paths,
    // so the path decides.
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
  // False sorts before true, so dated albums come first: (false, 1999) precedes (true, 0).
  std::vector<std::tuple<bool, int, std::string>> order;
  for (const auto& album : result)
    order.emplace_back(!album->year, album->year.value_or(0), lowerCase(album->title));
  sortByKey(result, order);
  return result;
}

std::vector<TrackRef> LibraryIndex::searchTracks(const std::string& text) const {
  const std::string query = searchQuery(text);
  if (query.empty()) return {};
  // Artists and albums are few: which of them match decides for all their songs at once.
  std::vector<char> artistHolds(_artists.size()), albumHolds(_albums.size());
  bool any = false;
  _artistSearch.forEachHolding(query, [&](std::size_t i) { artistHolds[i] = any = true; });
  _albumSearch.forEachHolding(query, [&](std::size_t i) { albumHolds[i] = any = true; });
  std::vector<TrackRef> result;
  // Needed only to keep the second pass from adding a song twice, so it stays empty when no artist
  // or album matches.
  std::vector<char> titleHolds(any ? _songs.size() : 0);
  _titleSearch.forEachHolding(query, [&](std::size_t i) {
    result.push_back(_songs[i]);
    if (any) titleHolds[i] = true;
  });
  if (any)
    for (std::size_t i = 0; i < _songs.size(); ++i)
      if (!titleHolds[i] && (artistHolds[_songArtist[i]] || albumHolds[_songAlbum[i]]))
        result.push_back(_songs[i]);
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

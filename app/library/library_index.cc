#include "app/library/library_index.h"

#include <algorithm>
#include <bit>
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
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Positions 0…n−1 ordered by `texts` as memcmp orders them, equal texts by position. The
// first sixteen bytes, compared as two numbers, settle most comparisons without a call.
std::vector<std::uint32_t> textOrder(const std::vector<std::string_view>& texts) {
  struct Key {
    std::uint64_t high, low;
    std::uint32_t position;
  };
  std::vector<Key> keys(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::uint64_t part[2] = {0, 0};
    for (std::size_t k = 0; k < 16; ++k)
      part[k / 8] =
          part[k / 8] << 8 | (k < texts[i].size() ? static_cast<unsigned char>(texts[i][k]) : 0u);
    keys[i] = {part[0], part[1], static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const int compared = texts[a.position].compare(texts[b.position]);
    return compared != 0 ? compared < 0 : a.position < b.position;
  });
  std::vector<std::uint32_t> order(texts.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].position;
  return order;
}

// Distinct texts numbered in order of first appearance, with their lower-cased forms. The
// texts are views into the songs, which outlive the build.
class Names {
 public:
  std::uint32_t idOf(std::string_view text) {
    // Songs come album by album, so a text is most often the one just asked for.
    if (!_texts.empty() && text == _texts[_last]) return _last;
    const auto [found, added] = _ids.try_emplace(text, static_cast<std::uint32_t>(_texts.size()));
    if (added) _texts.push_back(text);
    return _last = found->second;
  }
  std::size_t size() const { return _texts.size(); }
  std::string_view text(std::uint32_t id) const { return _texts[id]; }
  /// Lower-cases every text; call once all are in.
  void lowerAll() {
    _lower.reserve(_texts.size());
    for (const auto text : _texts) _lower.push_back(lowerCase(text));
  }
  const std::string& lower(std::uint32_t id) const { return _lower[id]; }

 private:
  std::unordered_map<std::string_view, std::uint32_t> _ids;
  std::vector<std::string_view> _texts;
  std::vector<std::string> _lower;
  std::uint32_t _last = 0;
};

// Names by how many songs they have, most first, the unknown one last, ties A–Z.
std::vector<std::string> bySongCount(const Names& names, const std::vector<std::size_t>& counts,
                                     const char* unknown) {
  std::vector<std::tuple<bool, std::size_t, std::string_view, std::string_view>> ranked;
  for (std::uint32_t id = 0; id < names.size(); ++id)
    ranked.emplace_back(names.text(id) == unknown, SIZE_MAX - counts[id], names.lower(id),
                        names.text(id));
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> result;
  result.reserve(ranked.size());
  for (const auto& entry : ranked) result.emplace_back(std::get<3>(entry));
  return result;
}

std::string_view folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return path;
  return std::string_view(path).substr(0, slash);
}

struct AlbumPlace {
  std::uint32_t lowerTitle;  // one number for every album text with the same lower case
  std::string_view folder;
  bool operator==(const AlbumPlace&) const = default;
};

struct AlbumPlaceHash {
  std::size_t operator()(const AlbumPlace& place) const noexcept {
    return std::hash<std::string_view>()(place.folder) * 31 + place.lowerTitle;
  }
};

}  // namespace

std::string searchQuery(const std::string& text) {
  const std::string lower = lowerCase(text);
  const auto first = lower.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return lower.substr(first, lower.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

LibraryIndex::LibraryIndex(const std::vector<TrackRef>& local, const std::vector<TrackRef>& web) {
  _tracks.reserve(local.size() + web.size());
  _tracks.insert(_tracks.end(), local.begin(), local.end());
  _tracks.insert(_tracks.end(), web.begin(), web.end());
  const std::size_t count = _tracks.size();

  // One pass over the songs gathers what the rest needs into compact lists: each song is
  // touched once, not once per list. Texts are hashed and lower-cased once per distinct
  // value, not once per song.
  Names artists, genres, albumTexts;
  std::vector<std::uint32_t> artistOf(count), genreOf(count), albumTextOf(count);
  std::vector<std::string_view> folderOf(count);
  std::vector<bool> newRun(count);  // another album text or folder than the song before
  std::vector<std::pair<int, int>> discAndNumber(count);
  std::string titles;
  titles.reserve(count * 24);
  std::vector<std::size_t> titleEnds(count);
  std::vector<std::uint64_t> pathHashes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Track& track = *_tracks[i];
    artistOf[i] = artists.idOf(track.artist());
    genreOf[i] = genres.idOf(track.genre());
    albumTextOf[i] = albumTexts.idOf(track.album());
    folderOf[i] = folder(track.path());
    newRun[i] = i == 0 || albumTextOf[i] != albumTextOf[i - 1] || folderOf[i] != folderOf[i - 1];
    discAndNumber[i] = {track.discNumber(), track.trackNumber()};
    appendLowerCase(titles, track.title());
    titleEnds[i] = titles.size();
    pathHashes[i] = std::hash<std::string_view>()(track.path());
  }
  // The slots are read in random order: fetch a few songs ahead to overlap the misses. The
  // upper half of a slot is the path's hash, so a probe rarely has to compare paths.
  _pathSlots.assign(count == 0 ? 0 : std::bit_ceil(count * 2), 0);
  const std::size_t mask = _pathSlots.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 8 < count) __builtin_prefetch(&_pathSlots[pathHashes[i + 8] & mask]);
    const std::uint64_t tag = pathHashes[i] >> 32 << 32;
    for (std::size_t slot = pathHashes[i] & mask;; slot = (slot + 1) & mask) {
      std::uint64_t& entry = _pathSlots[slot];
      if (entry == 0 || (entry >> 32 << 32 == tag &&
                         _tracks[(entry & 0xFFFFFFFF) - 1]->path() == _tracks[i]->path())) {
        entry = tag | (i + 1);  // a later song wins a shared path
        break;
      }
    }
  }
  artists.lowerAll();
  genres.lowerAll();
  albumTexts.lowerAll();

  // Songs by lower-cased title.
  std::vector<std::string_view> lowerTitles(count);
  for (std::size_t i = 0, start = 0; i < count; start = titleEnds[i++])
    lowerTitles[i] = std::string_view(titles).substr(start, titleEnds[i] - start);
  const std::vector<std::uint32_t> byTitle = textOrder(lowerTitles);

  // Albums: one per lower-cased album text and folder, named as its first song has it.
  std::unordered_map<std::string_view, std::uint32_t> lowerAlbumIds;
  std::vector<std::uint32_t> lowerIdOfText(albumTexts.size());
  for (std::uint32_t id = 0; id < albumTexts.size(); ++id)
    lowerIdOfText[id] =
        lowerAlbumIds
            .try_emplace(albumTexts.lower(id), static_cast<std::uint32_t>(lowerAlbumIds.size()))
            .first->second;
  std::unordered_map<AlbumPlace, std::uint32_t, AlbumPlaceHash> albumIds;
  std::vector<std::shared_ptr<Album>> albums;
  std::vector<std::uint32_t> albumOf(count);
  std::vector<std::string_view> albumLowerTitles;
  for (std::size_t i = 0; i < count; ++i) {
    if (!newRun[i]) {
      albumOf[i] = albumOf[i - 1];
    } else {
      const auto [found, added] =
          albumIds.try_emplace(AlbumPlace{lowerIdOfText[albumTextOf[i]], folderOf[i]},
                               static_cast<std::uint32_t>(albums.size()));
      if (added) {
        albums.push_back(std::make_shared<Album>(Album{.title = _tracks[i]->album()}));
        albumLowerTitles.push_back(albumTexts.lower(albumTextOf[i]));
      }
      albumOf[i] = found->second;
    }
  }
  std::vector<std::size_t> albumSizes(albums.size());
  for (const std::uint32_t album : albumOf) ++albumSizes[album];
  for (std::size_t id = 0; id < albums.size(); ++id) albums[id]->tracks.reserve(albumSizes[id]);
  for (std::size_t i = 0; i < count; ++i) albums[albumOf[i]]->tracks.push_back(_tracks[i]);
  for (const auto& [place, id] : albumIds)
    _albumsByKey.emplace(std::string(albumLowerTitles[id]) + "::" + std::string(place.folder),
                         albums[id]);
  const std::vector<std::uint32_t> albumOrder = textOrder(albumLowerTitles);
  std::vector<std::uint32_t> albumPosition(albums.size());
  _albums.reserve(albums.size());
  _albumSearch.reserve(albums.size(), 0);
  for (const std::uint32_t id : albumOrder) {
    albums[id]->_finish();
    albumPosition[id] = static_cast<std::uint32_t>(_albums.size());
    _albums.push_back(albums[id]);
    _albumSearch.add(albumLowerTitles[id]);
  }

  // Artists A–Z and by songs; each artist's songs by album, disc and number.
  std::vector<std::vector<std::uint32_t>> artistSongs(artists.size());
  for (std::size_t i = 0; i < count; ++i)
    artistSongs[artistOf[i]].push_back(static_cast<std::uint32_t>(i));
  std::vector<std::size_t> artistCounts(artists.size());
  for (std::uint32_t id = 0; id < artists.size(); ++id) {
    auto& songs = artistSongs[id];
    artistCounts[id] = songs.size();
    std::stable_sort(songs.begin(), songs.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::tie(albumLowerTitles[albumOf[a]], discAndNumber[a]) <
             std::tie(albumLowerTitles[albumOf[b]], discAndNumber[b]);
    });
    std::vector<TrackRef> refs;
    refs.reserve(songs.size());
    for (const std::uint32_t i : songs) refs.push_back(_tracks[i]);
    _byArtist.emplace(std::string(artists.text(id)), std::move(refs));
  }
  std::vector<std::uint32_t> artistOrder(artists.size());
  std::iota(artistOrder.begin(), artistOrder.end(), 0);
  std::sort(artistOrder.begin(), artistOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::tuple(std::string_view(artists.lower(a)), artists.text(a)) <
           std::tuple(std::string_view(artists.lower(b)), artists.text(b));
  });
  std::vector<std::uint32_t> artistPosition(artists.size());
  _artists.reserve(artists.size());
  for (const std::uint32_t id : artistOrder) {
    artistPosition[id] = static_cast<std::uint32_t>(_artists.size());
    _artists.emplace_back(artists.text(id));
    _artistSearch.add(artists.lower(id));
  }
  _artistsBySongs = bySongCount(artists, artistCounts, kUnknownArtist);

  // Songs by title; a genre's songs are those in the same order.
  std::vector<std::vector<TrackRef>> genreSongs(genres.size());
  std::vector<std::size_t> genreCounts(genres.size());
  for (const std::uint32_t genre : genreOf) ++genreCounts[genre];
  for (std::uint32_t id = 0; id < genres.size(); ++id) genreSongs[id].reserve(genreCounts[id]);
  _songs.reserve(count);
  _songArtist.reserve(count);
  _songAlbum.reserve(count);
  _titleSearch.reserve(count, titles.size());
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < count; ++k) {
    // In title order the songs are scattered in memory: fetch their reference counts ahead
    // (just before the track when made by make_shared) to overlap the misses.
    if (k + kAhead < count)
      __builtin_prefetch(reinterpret_cast<const char*>(_tracks[byTitle[k + kAhead]].get()) - 16);
    const std::uint32_t i = byTitle[k];
    _songs.push_back(_tracks[i]);
    _titleSearch.add(lowerTitles[i]);
    _songArtist.push_back(artistPosition[artistOf[i]]);
    _songAlbum.push_back(albumPosition[albumOf[i]]);
    genreSongs[genreOf[i]].push_back(_tracks[i]);
  }
  for (std::uint32_t id = 0; id < genres.size(); ++id) {
    _byGenre.emplace(std::string(genres.text(id)), std::move(genreSongs[id]));
  }
  _genres = bySongCount(genres, genreCounts, kUnknownGenre);
}

TrackRef LibraryIndex::trackByPath(const std::string& path) const {
  if (_pathSlots.empty()) return nullptr;
  const std::size_t mask = _pathSlots.size() - 1;
  const std::uint64_t hash = std::hash<std::string_view>()(path);
  const std::uint64_t tag = hash >> 32 << 32;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = _pathSlots[slot];
    if (entry == 0) return nullptr;
    const auto& track = _tracks[(entry & 0xFFFFFFFF) - 1];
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

// Building the index: one pass over the songs, then each list from what it gathered.
#include <algorithm>
#include <bit>
#include <functional>
#include <future>
#include <numeric>
#include <string_view>
#include <system_error>
#include <tuple>

#include "app/library/library_index.h"

namespace hv {
namespace {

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

SongLists::SongLists(const std::vector<std::uint32_t>& ownerOf, std::size_t owners)
    : _starts(owners + 1), _positions(ownerOf.size()) {
  for (const std::uint32_t owner : ownerOf) ++_starts[owner + 1];
  for (std::size_t owner = 0; owner < owners; ++owner) _starts[owner + 1] += _starts[owner];
  std::vector<std::uint32_t> next(_starts.begin(), _starts.end() - 1);
  for (std::size_t i = 0; i < ownerOf.size(); ++i)
    _positions[next[ownerOf[i]]++] = static_cast<std::uint32_t>(i);
}

// What one pass over the songs finds, in compact lists by the song's position in `_tracks`:
// each song is touched once, not once per list. Texts are hashed and lower-cased once per
// distinct value, not once per song.
struct LibraryIndex::Gathered {
  explicit Gathered(const std::vector<TrackRef>& tracks);

  Names artists, genres, albumTexts;
  std::vector<std::uint32_t> artistOf, genreOf, albumTextOf;
  std::vector<std::string_view> folderOf;
  std::vector<bool> newRun;  // another album text or folder than the song before
  std::vector<std::pair<int, int>> discAndNumber;
  std::vector<std::uint64_t> pathHashes;
  std::string titles;  // the lower-cased titles, one after another
  std::vector<std::string_view> lowerTitles;
  /// Positions in title order; waits for them when they are still being sorted.
  const std::vector<std::uint32_t>& byTitle();

 private:
  std::vector<std::uint32_t> _byTitle;
  // Declared after the texts it reads, so that it is waited for before they go.
  std::future<std::vector<std::uint32_t>> _sorting;

 public:
  // Filled by the steps.
  std::vector<std::uint32_t> albumOf, albumPosition, artistPosition;
  std::vector<std::string_view> albumLowerTitles;  // by album number
};

LibraryIndex::Gathered::Gathered(const std::vector<TrackRef>& tracks)
    : artistOf(tracks.size()),
      genreOf(tracks.size()),
      albumTextOf(tracks.size()),
      folderOf(tracks.size()),
      newRun(tracks.size()),
      discAndNumber(tracks.size()),
      pathHashes(tracks.size()),
      lowerTitles(tracks.size()) {
  const std::size_t count = tracks.size();
  std::vector<std::size_t> titleEnds(count);
  titles.reserve(count * 24);
  for (std::size_t i = 0; i < count; ++i) {
    const Track& track = *tracks[i];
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
  artists.lowerAll();
  genres.lowerAll();
  albumTexts.lowerAll();
  for (std::size_t i = 0, start = 0; i < count; start = titleEnds[i++])
    lowerTitles[i] = std::string_view(titles).substr(start, titleEnds[i] - start);
  // The longest single step, and only the last one needs it: sorted on a second thread
  // meanwhile when there are enough songs to be worth one.
  constexpr std::size_t kSortAside = 20'000;
  if (count >= kSortAside) {
    try {
      _sorting = std::async(std::launch::async, textOrder, std::cref(lowerTitles));
      return;
    } catch (const std::system_error&) {
      // No thread to be had: sorted here.
    }
  }
  _byTitle = textOrder(lowerTitles);
}

const std::vector<std::uint32_t>& LibraryIndex::Gathered::byTitle() {
  if (_sorting.valid()) _byTitle = _sorting.get();
  return _byTitle;
}

LibraryIndex::LibraryIndex(const std::vector<TrackRef>& local, const std::vector<TrackRef>& web) {
  _tracks.reserve(local.size() + web.size());
  _tracks.insert(_tracks.end(), local.begin(), local.end());
  _tracks.insert(_tracks.end(), web.begin(), web.end());
  Gathered songs(_tracks);
  indexPaths(songs);
  indexAlbums(songs);
  indexArtists(songs);
  indexSongs(songs);
}

void LibraryIndex::indexPaths(const Gathered& songs) {
  const std::size_t count = _tracks.size();
  // The upper half of a slot is the path's hash, so a probe rarely has to compare paths.
  _pathSlots.assign(count == 0 ? 0 : std::bit_ceil(count * 2), 0);
  const std::size_t mask = _pathSlots.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // The slots are taken in random order: fetch a few ahead to overlap the misses.
    if (i + 8 < count) __builtin_prefetch(&_pathSlots[songs.pathHashes[i + 8] & mask]);
    const std::uint64_t tag = songs.pathHashes[i] >> 32 << 32;
    for (std::size_t slot = songs.pathHashes[i] & mask;; slot = (slot + 1) & mask) {
      std::uint64_t& entry = _pathSlots[slot];
      if (entry == 0 || (entry >> 32 << 32 == tag &&
                         _tracks[(entry & 0xFFFFFFFF) - 1]->path() == _tracks[i]->path())) {
        entry = tag | (i + 1);  // a later song wins a shared path
        break;
      }
    }
  }
}

void LibraryIndex::indexAlbums(Gathered& songs) {
  // One album per lower-cased album text and folder, named as its first song has it.
  const std::size_t count = _tracks.size();
  std::unordered_map<std::string_view, std::uint32_t> lowerAlbumIds;
  std::vector<std::uint32_t> lowerIdOfText(songs.albumTexts.size());
  for (std::uint32_t id = 0; id < songs.albumTexts.size(); ++id)
    lowerIdOfText[id] = lowerAlbumIds
                            .try_emplace(songs.albumTexts.lower(id),
                                         static_cast<std::uint32_t>(lowerAlbumIds.size()))
                            .first->second;
  std::unordered_map<AlbumPlace, std::uint32_t, AlbumPlaceHash> albumIds;
  std::vector<std::shared_ptr<Album>> albums;
  songs.albumOf.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!songs.newRun[i]) {
      songs.albumOf[i] = songs.albumOf[i - 1];
      continue;
    }
    const auto [found, added] =
        albumIds.try_emplace(AlbumPlace{lowerIdOfText[songs.albumTextOf[i]], songs.folderOf[i]},
                             static_cast<std::uint32_t>(albums.size()));
    if (added) {
      albums.push_back(std::make_shared<Album>(Album{.title = _tracks[i]->album()}));
      songs.albumLowerTitles.push_back(songs.albumTexts.lower(songs.albumTextOf[i]));
    }
    songs.albumOf[i] = found->second;
  }
  std::vector<std::size_t> albumSizes(albums.size());
  for (const std::uint32_t album : songs.albumOf) ++albumSizes[album];
  // The album holds its songs themselves; the index's other lists and what it hands out
  // refer to them through the album: copying such a reference counts on the album, one of
  // a few thousand that stay in the cache, not on the song's own count, scattered over
  // memory. A search with 30,000 results would otherwise wait on as many misses. A
  // reference kept keeps its album's songs, no more.
  for (std::size_t id = 0; id < albums.size(); ++id) albums[id]->tracks.reserve(albumSizes[id]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t album = songs.albumOf[i];
    const Track* track = _tracks[i].get();
    albums[album]->tracks.push_back(std::move(_tracks[i]));
    _tracks[i] = TrackRef(albums[album], track);
  }
  // The keys are views into one text, which is not resized once they are made and is
  // shared by a copy of the index.
  std::size_t keyBytes = 0;
  for (const auto& [place, id] : albumIds)
    keyBytes += songs.albumLowerTitles[id].size() + 2 + place.folder.size();
  auto keys = std::make_shared<std::string>();
  keys->reserve(keyBytes);
  _albumsByKey.reserve(albumIds.size());
  for (const auto& [place, id] : albumIds) {
    const std::size_t start = keys->size();
    keys->append(songs.albumLowerTitles[id]).append("::").append(place.folder);
    _albumsByKey.emplace(std::string_view(*keys).substr(start), albums[id]);
  }
  _albumKeys = std::move(keys);

  songs.albumPosition.resize(albums.size());
  _albums.reserve(albums.size());
  for (const std::uint32_t id : textOrder(songs.albumLowerTitles)) {
    albums[id]->finish();
    songs.albumPosition[id] = static_cast<std::uint32_t>(_albums.size());
    _albums.push_back(albums[id]);
    _albumSearch.add(songs.albumLowerTitles[id]);
  }
}

void LibraryIndex::indexArtists(Gathered& songs) {
  // Each artist's songs by album, disc and number.
  const Names& artists = songs.artists;
  std::vector<std::vector<std::uint32_t>> artistSongs(artists.size());
  for (std::size_t i = 0; i < _tracks.size(); ++i)
    artistSongs[songs.artistOf[i]].push_back(static_cast<std::uint32_t>(i));
  std::vector<std::size_t> artistCounts(artists.size());
  for (std::uint32_t id = 0; id < artists.size(); ++id) {
    auto& list = artistSongs[id];
    artistCounts[id] = list.size();
    std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::tie(songs.albumLowerTitles[songs.albumOf[a]], songs.discAndNumber[a]) <
             std::tie(songs.albumLowerTitles[songs.albumOf[b]], songs.discAndNumber[b]);
    });
    std::vector<TrackRef> refs;
    refs.reserve(list.size());
    for (const std::uint32_t i : list) refs.push_back(_tracks[i]);
    _byArtist.emplace(std::string(artists.text(id)), std::move(refs));
  }

  // Artists A–Z (equal lower-cased names by their own text) and by songs.
  std::vector<std::uint32_t> artistOrder(artists.size());
  std::iota(artistOrder.begin(), artistOrder.end(), 0);
  std::sort(artistOrder.begin(), artistOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::tuple(std::string_view(artists.lower(a)), artists.text(a)) <
           std::tuple(std::string_view(artists.lower(b)), artists.text(b));
  });
  songs.artistPosition.resize(artists.size());
  _artists.reserve(artists.size());
  for (const std::uint32_t id : artistOrder) {
    songs.artistPosition[id] = static_cast<std::uint32_t>(_artists.size());
    _artists.emplace_back(artists.text(id));
    _artistSearch.add(artists.lower(id));
  }
  _artistsBySongs = bySongCount(artists, artistCounts, kUnknownArtist);
}

void LibraryIndex::indexSongs(Gathered& songs) {
  // Songs by title; a genre's songs are those in the same order.
  const std::size_t count = _tracks.size();
  const Names& genres = songs.genres;
  std::vector<std::size_t> genreCounts(genres.size());
  for (const std::uint32_t genre : songs.genreOf) ++genreCounts[genre];
  std::vector<std::vector<TrackRef>> genreSongs(genres.size());
  for (std::uint32_t id = 0; id < genres.size(); ++id) genreSongs[id].reserve(genreCounts[id]);
  _songs.reserve(count);
  std::vector<std::uint32_t> songArtist, songAlbum;
  songArtist.reserve(count);
  songAlbum.reserve(count);
  _titleSearch.reserve(count, songs.titles.size());
  const std::vector<std::uint32_t>& byTitle = songs.byTitle();
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t i = byTitle[k];
    _songs.push_back(_tracks[i]);
    _titleSearch.add(songs.lowerTitles[i]);
    songArtist.push_back(songs.artistPosition[songs.artistOf[i]]);
    songAlbum.push_back(songs.albumPosition[songs.albumOf[i]]);
    genreSongs[songs.genreOf[i]].push_back(_tracks[i]);
  }
  _artistSongs = SongLists(songArtist, _artists.size());
  _albumSongs = SongLists(songAlbum, _albums.size());
  for (std::uint32_t id = 0; id < genres.size(); ++id)
    _byGenre.emplace(std::string(genres.text(id)), std::move(genreSongs[id]));
  _genres = bySongCount(genres, genreCounts, kUnknownGenre);
}

}  // namespace hv

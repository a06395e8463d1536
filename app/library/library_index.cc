#include "app/library/library_index.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace hv {
namespace {

const std::vector<TrackRef> kNoTracks;

// Sorts `items` by a key computed once per item.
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

// Names by how many songs they have, most first, the unknown one last, ties A–Z.
std::vector<std::string> bySongCount(
    const std::unordered_map<std::string, std::vector<TrackRef>>& lists, const char* unknown) {
  std::vector<std::tuple<bool, std::size_t, std::string, std::string>> ranked;
  for (const auto& [name, songs] : lists)
    ranked.emplace_back(name == unknown, SIZE_MAX - songs.size(), lowerCase(name), name);
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> names;
  for (auto& entry : ranked) names.push_back(std::move(std::get<3>(entry)));
  return names;
}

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

  std::vector<SongKeys> keys;
  keys.reserve(_tracks.size());
  std::unordered_map<std::string, std::shared_ptr<Album>> albums;
  _byPath.reserve(_tracks.size());
  for (const auto& track : _tracks) {
    _byPath[track->path()] = track;
    _byArtist[track->artist()].push_back(track);
    _byGenre[track->genre()].push_back(track);
    auto& album = albums[track->albumKey()];
    if (!album) album = std::make_shared<Album>(Album{.title = track->album()});
    album->tracks.push_back(track);
    keys.push_back(
        {lowerCase(track->title()), lowerCase(track->artist()), lowerCase(track->album())});
  }
  std::unordered_map<const Track*, std::size_t> position;
  position.reserve(_tracks.size());
  for (std::size_t i = 0; i < _tracks.size(); ++i) position.emplace(_tracks[i].get(), i);

  for (auto& [name, songs] : _byArtist) {
    std::vector<std::tuple<std::string_view, int, int>> order;
    for (const auto& song : songs)
      order.emplace_back(keys[position[song.get()]].album, song->discNumber(), song->trackNumber());
    sortByKey(songs, order);
  }
  for (auto& [name, songs] : _byGenre) {
    std::vector<std::string_view> order;
    for (const auto& song : songs) order.emplace_back(keys[position[song.get()]].title);
    sortByKey(songs, order);
  }

  for (const auto& [name, songs] : _byArtist) _artists.push_back(name);
  for (const auto& name : _artists) _lowerArtists.push_back(lowerCase(name));
  sortByKey(_artists, _lowerArtists);
  std::sort(_lowerArtists.begin(), _lowerArtists.end());
  _artistsBySongs = bySongCount(_byArtist, kUnknownArtist);
  _genres = bySongCount(_byGenre, kUnknownGenre);

  for (auto& [key, album] : albums) {
    album->_finish();
    _albumsByKey.emplace(key, album);
    _albums.push_back(album);
    _lowerAlbumTitles.push_back(lowerCase(album->title));
  }
  sortByKey(_albums, _lowerAlbumTitles);
  std::sort(_lowerAlbumTitles.begin(), _lowerAlbumTitles.end());

  _songs = _tracks;
  _songKeys = std::move(keys);
  std::vector<std::string_view> titles;
  for (const auto& k : _songKeys) titles.emplace_back(k.title);
  std::vector<std::size_t> order(_songs.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return titles[a] < titles[b]; });
  std::vector<TrackRef> songs;
  std::vector<SongKeys> songKeys;
  songs.reserve(order.size());
  songKeys.reserve(order.size());
  for (std::size_t i : order) {
    songs.push_back(_songs[i]);
    songKeys.push_back(std::move(_songKeys[i]));
  }
  _songs = std::move(songs);
  _songKeys = std::move(songKeys);
}

TrackRef LibraryIndex::trackByPath(const std::string& path) const {
  auto found = _byPath.find(path);
  return found == _byPath.end() ? nullptr : found->second;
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
  std::vector<TrackRef> byTitle, byOther;
  for (std::size_t i = 0; i < _songs.size(); ++i) {
    const auto& keys = _songKeys[i];
    if (keys.title.find(query) != std::string::npos)
      byTitle.push_back(_songs[i]);
    else if (keys.artist.find(query) != std::string::npos ||
             keys.album.find(query) != std::string::npos)
      byOther.push_back(_songs[i]);
  }
  byTitle.insert(byTitle.end(), byOther.begin(), byOther.end());
  return byTitle;
}

std::vector<std::shared_ptr<const Album>> LibraryIndex::searchAlbums(
    const std::string& text) const {
  const std::string query = searchQuery(text);
  std::vector<std::shared_ptr<const Album>> result;
  if (query.empty()) return result;
  for (std::size_t i = 0; i < _albums.size(); ++i)
    if (_lowerAlbumTitles[i].find(query) != std::string::npos) result.push_back(_albums[i]);
  return result;
}

std::vector<std::string> LibraryIndex::searchArtists(const std::string& text) const {
  const std::string query = searchQuery(text);
  std::vector<std::string> result;
  if (query.empty()) return result;
  for (std::size_t i = 0; i < _artists.size(); ++i)
    if (_lowerArtists[i].find(query) != std::string::npos) result.push_back(_artists[i]);
  return result;
}

}  // namespace hv

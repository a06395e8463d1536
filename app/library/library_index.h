// The index over every song: albums, artists, genres, songs in display order, and search.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/library/album.h"
#include "app/library/search_text.h"
#include "app/library/track.h"

namespace hv {

/// Numbered lists of song positions, each ascending, kept one after another.
class SongLists {
 public:
  /// List `o` holds, ascending, every `i` with `ownerOf[i] == o`, for `o` below `owners`.
  SongLists(const std::vector<std::uint32_t>& ownerOf, std::size_t owners);
  SongLists() = default;
  std::span<const std::uint32_t> of(std::size_t owner) const {
    return std::span(_positions).subspan(_starts[owner], _starts[owner + 1] - _starts[owner]);
  }

 private:
  std::vector<std::uint32_t> _starts;  // where each list starts, and the end
  std::vector<std::uint32_t> _positions;
};

/// Built whole from the song lists and never changed afterwards, so screens can keep a
/// snapshot while the library moves on, and it may be built on a worker. Case-insensitive
/// orders compare lower-cased texts; equal ones keep the order of the song lists.
class LibraryIndex {
 public:
  static constexpr const char* kUnknownArtist = "Unknown Artist";
  static constexpr const char* kUnknownGenre = "Unknown Genre";

  LibraryIndex() = default;
  /// `local` followed by `web` become `tracks`; a later song wins a shared path.
  LibraryIndex(const std::vector<TrackRef>& local, const std::vector<TrackRef>& web);

  const std::vector<TrackRef>& tracks() const { return _tracks; }
  const std::vector<std::string>& artists() const { return _artists; }
  const std::vector<std::string>& artistsBySongs() const { return _artistsBySongs; }
  const std::vector<std::string>& genres() const { return _genres; }
  const std::vector<std::shared_ptr<const Album>>& albums() const { return _albums; }
  const std::vector<TrackRef>& songs() const { return _songs; }

  TrackRef trackByPath(const std::string& path) const;
  const std::vector<TrackRef>& tracksByArtist(const std::string& name) const;
  const std::vector<TrackRef>& tracksByGenre(const std::string& name) const;
  std::shared_ptr<const Album> albumByKey(const std::string& key) const;
  /// The albums holding a song of exactly this artist, by year (none last), then title.
  std::vector<std::shared_ptr<const Album>> albumsByArtist(const std::string& name) const;

  /// Songs whose title holds the query, then those whose artist or album does.
  std::vector<TrackRef> searchTracks(const std::string& query) const;
  std::vector<std::shared_ptr<const Album>> searchAlbums(const std::string& query) const;
  std::vector<std::string> searchArtists(const std::string& query) const;

 private:
  struct Gathered;
  // The building steps, in this order.
  void indexPaths(const Gathered& songs);
  void indexAlbums(Gathered& songs);
  void indexArtists(Gathered& songs);
  void indexSongs(Gathered& songs);

  std::vector<TrackRef> _tracks;
  // Open addressing over `_tracks`: the upper half of the path's hash and the song's
  // position + 1 in the lower half; 0 for a free slot.
  std::vector<std::uint64_t> _pathSlots;
  std::unordered_map<std::string, std::vector<TrackRef>> _byArtist;
  std::unordered_map<std::string, std::vector<TrackRef>> _byGenre;
  std::shared_ptr<const std::string> _albumKeys;  // every album's key, one after another
  std::unordered_map<std::string_view, std::shared_ptr<const Album>> _albumsByKey;
  std::vector<std::string> _artists, _artistsBySongs, _genres;
  std::vector<std::shared_ptr<const Album>> _albums;
  std::vector<TrackRef> _songs;
  // Lower-cased texts for searching: the artists and album titles in the order of
  // `_artists` and `_albums`, the song titles in the order of `_songs`.
  SearchText _artistSearch, _albumSearch, _titleSearch;
  // For each artist of `_artists` and album of `_albums`, the positions of their songs in
  // `_songs`: a song matches by artist or album when those do.
  SongLists _artistSongs, _albumSongs;
};

/// The query as searches use it: lower-cased and trimmed.
std::string searchQuery(const std::string& text);

}  // namespace hv

// The files behind the answers: a song read piece by piece, album and artist pictures, and
// the pages of the song list. Everything here blocks: it runs on a worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/platform/crypto.h"
#include "app/platform/tag_reader.h"
#include "server/companion/song_records.h"

namespace hv::companion {

/// One file of a music folder, open for reading at any offset; closed when the last copy
/// goes.
class SongFile {
 public:
  /// Opens `path`, a regular file below `musicFolder`, without following a symbolic link
  /// anywhere below the music folder (which may itself be a link its user chose), as the
  /// scan never follows one. None when it cannot be opened (moved, removed, not readable,
  /// a link, not a regular file).
  static std::optional<SongFile> open(const std::string& musicFolder, const std::string& path);

  std::int64_t size() const { return _size; }
  /// Up to `count` bytes from `offset`; fewer only at the end of the file. Raises
  /// `std::system_error` when the disk fails.
  Bytes readAt(std::int64_t offset, std::size_t count) const;

 private:
  struct Descriptor;
  SongFile(std::shared_ptr<Descriptor> descriptor, std::int64_t size);

  std::shared_ptr<Descriptor> _descriptor;
  std::int64_t _size = 0;
};

/// The picture of the song's album in `musicFolder`: the one in its tags, else a cover
/// file in its folder ("cover.jpg", "folder.jpg"…, in any letter case). Only what starts
/// like a JPEG, PNG, GIF or WebP image counts, and files are opened as `SongFile` opens
/// them. None when there is neither.
std::optional<Bytes> albumPicture(const std::string& musicFolder, const std::string& songPath,
                                  const platform::TagReader& tags);

/// A picture of `artist` ("artist.jpg", "artist.jpeg", "artist.png", or the folder picture
/// of a folder named after the artist) in the folders of the artist's songs or the folders
/// just above them, never above a music folder; taken as `albumPicture` takes a file. None
/// when there is none.
std::optional<Bytes> artistPicture(const SongList& songs, const std::string& artist,
                                   const std::vector<std::string>& musicFolders);

/// Page of the song list from `offset`, at most `limit` records: the gzip of
/// {"version", "total", "tracks"}.
Bytes libraryPage(const SongList& songs, std::int64_t offset, std::int64_t limit,
                  const std::vector<std::string>& musicFolders, const platform::Crypto& crypto);

}  // namespace hv::companion

// What this computer tells the app about its songs: their identifiers, their records and
// the version of the whole list.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/library/track.h"
#include "app/platform/crypto.h"

namespace hv::companion {

/// A song's identifier: the first 12 bytes of SHA-256 of its path as base64url (16
/// characters, never "/" or "."), so it stays the same across scans and restarts for as
/// long as the file stays where it is.
std::string songId(const platform::Crypto& crypto, std::string_view path);

/// The song's record: {"f", "id", "ext", "t", "ar", "al", "g", "n", "d", "y" (when known),
/// "ms", "sz", "tg", "lu" (when measured)}. Its folder "f" is the name of the music folder that
/// holds it followed by the folders below that ("Music/Rock/Album"), as the app shows and groups
/// it.
nlohmann::ordered_json songRecord(const Track& track, const std::vector<std::string>& musicFolders,
                                  const platform::Crypto& crypto);

/// The songs as one scan left them, in the order the app is sent them (by path).
/// Immutable once made; shared by whoever reads it.
struct SongList {
  std::vector<TrackRef> tracks;
  /// Changes whenever any record does: 16 hex digits of a digest over all records.
  std::string version;
  /// The number of songs in each music folder, in the order of the folders.
  std::vector<std::size_t> perFolder;
  /// Each song by its identifier: the only way a request names a file.
  std::unordered_map<std::string, TrackRef> byId;
};

/// The index of the music folder that holds `path` (the deepest one); `folders.size()` when
/// none does.
std::size_t folderIndexOf(std::string_view path, const std::vector<std::string>& folders);

/// Orders `tracks`, counts them per folder, files them by identifier and takes the version
/// of their records.
/// Blocking: runs on a worker.
SongList makeSongList(std::vector<TrackRef> tracks, const std::vector<std::string>& musicFolders,
                      const platform::Crypto& crypto);

}  // namespace hv::companion

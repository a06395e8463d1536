// The library cache file: every song in its JSON form and the web sources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/library/track.h"

namespace hv {

struct LibraryCacheContents {
  std::vector<TrackRef> localTracks;
  std::vector<TrackRef> tracksWithSource;
  /// Only set by the current layout; the older bare list leaves the sources as they were.
  std::optional<std::vector<std::string>> webSources;
};

/// Decodes a cache file's text; raises with the reason when it is unreadable. Local songs
/// are only taken from the current layout, so an older file makes the next scan read all.
/// Reads Track's JSON form as `Track::fromJson` does (for a repeated key the last counts).
LibraryCacheContents decodeLibraryCache(std::string_view text);
/// Reads and decodes the cache file; none when there is no file. Blocking.
std::optional<LibraryCacheContents> readLibraryCache(const std::filesystem::path& file);
/// The current layout: {"v": 2, "tracks": [...], "web": [...]}.
std::string encodeLibraryCache(const std::vector<TrackRef>& tracks,
                               const std::vector<std::string>& webSources);

}  // namespace hv

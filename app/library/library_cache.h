// The library cache file: every song in its JSON form and the web sources.
#pragma once

#include <string>
#include <vector>

#include "app/library/track.h"

namespace hv {

struct LibraryCacheContents {
  std::vector<Track> localTracks;
  std::vector<Track> tracksWithSource;
  /// Only set by the current layout; the older bare list leaves the sources as they were.
  std::optional<std::vector<std::string>> webSources;
};

/// Decodes a cache file's text; raises with the reason when it is unreadable. Local songs
/// are only taken from the current layout, so an older file makes the next scan read all.
LibraryCacheContents decodeLibraryCache(const std::string& text);
/// The current layout: {"v": 2, "tracks": [...], "web": [...]}.
std::string encodeLibraryCache(const std::vector<TrackRef>& tracks,
                               const std::vector<std::string>& webSources);

}  // namespace hv

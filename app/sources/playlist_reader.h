// PlaylistReader: the entries of an HLS, PLS, M3U/M3U8 or XSPF playlist as tracks.
#pragma once

#include <string>
#include <vector>

#include "app/library/track.h"
#include "app/sources/web_url.h"

namespace hv {

/// Pure functions; any thread (a long list is read on a worker).
class PlaylistReader {
 public:
  static constexpr const char* kEmptyPlaylist =
      "The playlist didn\u2019t contain any web addresses.";

  /// The entries of an M3U/M3U8, PLS or XSPF text, or one track for an HLS playlist: a song
  /// when it lists every segment with its length, otherwise a stream. Raises
  /// `WebSourceException` when a list holds no web address.
  static std::vector<Track> read(const WebUrl& url, const std::string& source,
                                 const std::string& text);
};

}  // namespace hv

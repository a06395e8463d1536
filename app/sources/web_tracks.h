// WebTracks: how the web source names what it finds, and the rules of its addresses.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/library/track.h"
#include "app/sources/web_url.h"

namespace hv {

/// Songs named from their URLs, streams from their station, addresses checked and failures
/// worded. Pure functions; any thread.
class WebTracks {
 public:
  static inline const std::set<std::string> audioExtensions = {".mp3", ".flac", ".m4a",  ".aac",
                                                               ".ogg", ".oga",  ".opus", ".wav"};
  static inline const std::set<std::string> playlistExtensions = {".m3u", ".m3u8", ".pls", ".xspf"};

  /// `text` as an http or https URL with a host, "https://" added when it has no scheme.
  /// Raises `WebSourceException` when it is none.
  static WebUrl normalize(std::string_view text);
  /// A song named from its URL (see the .cc for the naming rules); a playlist's `title`
  /// and `artist` for it win over the names its URL gives.
  static Track fileTrack(const WebUrl& url, const std::string& source,
                         const std::optional<WebUrl>& root = std::nullopt,
                         const std::optional<std::string>& title = std::nullopt, int seconds = 0,
                         const std::optional<std::string>& artist = std::nullopt);
  /// A radio or HLS stream.
  static Track liveTrack(const WebUrl& url, const std::string& source,
                         const std::optional<std::string>& name = std::nullopt,
                         const std::optional<std::string>& genre = std::nullopt);

  // The sentences of the address rules.
  static constexpr const char* kNotAnAddress = "That doesn\u2019t look like a web address.";
  static constexpr const char* kHomeNetwork =
      " This is a home-network address, so it only works while this computer is on that network.";
  static std::string answeredWithError(int status);
  static std::string couldNotOpen(const std::string& error);
  /// "Couldn’t connect to {host} ({reason})." with the home-network hint where it applies.
  static std::string unreachable(const WebUrl& url, const std::string& reason);
};

}  // namespace hv

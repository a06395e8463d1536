// WebSource: a web address (song, playlist, radio stream, HLS stream or web folder) turned
// into playable tracks, and the background reading of web songs' tags; the one face of the
// parts that do it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/tag_probe.h"
#include "app/library/track.h"
#include "app/metadata/endpoints.h"
#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"
#include "app/playback/playback_links.h"
#include "app/sources/playlist_reader.h"
#include "app/sources/web_requests.h"
#include "app/sources/web_resolver.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_tag_probe.h"
#include "app/sources/web_tracks.h"
#include "app/sources/web_url.h"

namespace hv {

class Library;
class MetadataLookup;
class WebEnrichment;

/// Resolves web addresses into tracks and enriches web tracks with their real tags. One
/// lives for the whole process; `resolve` keeps nothing between calls. Loop thread only.
/// The work is done by its parts: `WebResolver` (with `WebFolderCrawl` and `PlaylistReader`)
/// resolves, `WebRequests` asks, `WebTracks` names, `WebEnrichment` reads tags.
class WebSource : public WebLink {
 public:
  struct Collaborators {
    platform::HttpClient& http;
    /// Reads formats the tag probe does not know; unset means those stay unread.
    std::shared_ptr<const platform::TagReader> tagReader{};
    std::filesystem::path temporaryDirectory{};
    /// The SSH source's range reader; unset until SSH folders can be added.
    SshRangeReader sshReader{};
  };

  static constexpr const char* kUserAgent = kMetadataUserAgent;
  static inline const std::set<std::string>& audioExtensions = WebTracks::audioExtensions;
  static inline const std::set<std::string>& playlistExtensions = WebTracks::playlistExtensions;

  // The sentences of this source, each written where it is raised.
  static constexpr const char* kNotAnAddress = WebTracks::kNotAnAddress;
  static constexpr const char* kNotMusic = WebResolver::kNotMusic;
  static constexpr const char* kNoMusicFiles = WebResolver::kNoMusicFiles;
  static constexpr const char* kEmptyPlaylist = PlaylistReader::kEmptyPlaylist;
  static constexpr const char* kTlsFailed = WebResolver::kTlsFailed;
  static constexpr const char* kHomeNetwork = WebTracks::kHomeNetwork;
  static constexpr const char* kNoResponse = WebResolver::kNoResponse;
  static std::string answeredWithError(int status) { return WebTracks::answeredWithError(status); }
  static std::string couldNotOpen(const std::string& error) {
    return WebTracks::couldNotOpen(error);
  }

  static constexpr Duration kHeadersLimit = WebRequests::kHeadersLimit;
  static constexpr Duration kBodyLimit = WebRequests::kBodyLimit;

  explicit WebSource(Collaborators collaborators);
  ~WebSource() override = default;

  const std::string userAgent = kUserAgent;
  /// (done, total) of the running enrichment pass; none when idle.
  Observable<std::optional<std::pair<int, int>>> enrichProgress;

  /// The tracks behind `address`; never empty. Fails with `WebSourceException`.
  Task<std::vector<Track>> resolve(std::string address);
  /// Asks for `url` as a player would (the headers only) and tells whether the server is
  /// there and whether it refuses the address for good: a refused connection, or a client
  /// error status other than a time-out or too many requests. A refusal carries this
  /// source's sentence for it. Its own limit is the 15 s for the headers; never raises.
  Task<WebAnswer> answer(std::string url) override;
  /// `text` as an http or https URL with a host, "https://" added when it has no scheme.
  static WebUrl normalize(std::string_view text) { return WebTracks::normalize(text); }
  /// A song named from its URL; a playlist's `title` and `artist` for it win over the names
  /// its URL gives.
  static Track fileTrack(const WebUrl& url, const std::string& source,
                         const std::optional<WebUrl>& root = std::nullopt,
                         const std::optional<std::string>& title = std::nullopt, int seconds = 0,
                         const std::optional<std::string>& artist = std::nullopt) {
    return WebTracks::fileTrack(url, source, root, title, seconds, artist);
  }
  /// A radio or HLS stream.
  static Track liveTrack(const WebUrl& url, const std::string& source,
                         const std::optional<std::string>& name = std::nullopt,
                         const std::optional<std::string>& genre = std::nullopt) {
    return WebTracks::liveTrack(url, source, name, genre);
  }
  /// The entries of a playlist text (see `PlaylistReader::read`).
  static std::vector<Track> playlist(const WebUrl& url, const std::string& source,
                                     const std::string& text) {
    return PlaylistReader::read(url, source, text);
  }
  /// "Couldn’t connect to {host} ({reason})." with the home-network hint where it applies.
  static std::string unreachable(const WebUrl& url, const std::string& reason) {
    return WebTracks::unreachable(url, reason);
  }

  /// Reads the tags of the library's web tracks not yet probed, in passes until none is
  /// left. Returns at once when one is already running. Never fails.
  Task<void> enrich(Library& library, MetadataLookup& lookup);
  /// Reads the tags of `songs` not yet probed as `enrich` reads the library's, without
  /// pictures, and gives `found` each batch of enriched records by path. Never fails.
  Task<void> readDetails(std::vector<TrackRef> songs, DetailsFound found) override;

 private:
  /// A run of tag reading with this source's client, tag reader and SSH reader.
  WebEnrichment _enrichment() const;

  Collaborators _c;
  WebRequests _requests;
  WebResolver _resolver;
  bool _enriching = false;
};

}  // namespace hv

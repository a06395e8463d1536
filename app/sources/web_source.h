// WebSource: a web address (song, playlist, radio stream, HLS stream or web folder) turned
// into playable tracks, and the background reading of web songs' tags.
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
#include "app/platform/http_client.h"
#include "app/platform/tag_reader.h"
#include "app/playback/playback_links.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_url.h"

namespace hv {

class Library;
class MetadataLookup;
class WebEnrichment;

/// Bytes of an inclusive range of a file and the file's whole size, when known.
using RangeRead = std::pair<Bytes, std::optional<std::int64_t>>;
/// Reads an inclusive byte range of one file.
using RangeReader = std::function<Task<RangeRead>(std::int64_t start, std::int64_t end)>;
/// Reads an inclusive byte range of an SSH file by its path ("sftp://…").
using SshRangeReader =
    std::function<Task<RangeRead>(std::string path, std::int64_t start, std::int64_t end)>;

/// Resolves web addresses into tracks and enriches web tracks with their real tags. One
/// lives for the whole process; `resolve` keeps nothing between calls. Loop thread only.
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

  static constexpr const char* kUserAgent = "Harmovia/1.0 ( https://harmovia.org/contact )";
  static inline const std::set<std::string> audioExtensions = {".mp3", ".flac", ".m4a",  ".aac",
                                                               ".ogg", ".oga",  ".opus", ".wav"};
  static inline const std::set<std::string> playlistExtensions = {".m3u", ".m3u8", ".pls", ".xspf"};

  // The sentences of this source.
  static constexpr const char* kNotAnAddress = "That doesn\u2019t look like a web address.";
  static constexpr const char* kNotMusic =
      "That address isn\u2019t a song, playlist, radio stream or music folder.";
  static constexpr const char* kNoMusicFiles = "No music files were found at that address.";
  static constexpr const char* kEmptyPlaylist =
      "The playlist didn\u2019t contain any web addresses.";
  static constexpr const char* kTlsFailed =
      "Secure (https) connection failed. If the server is plain http, start the address with "
      "http://";
  static constexpr const char* kHomeNetwork =
      " This is a home-network address, so it only works while this computer is on that network.";
  static constexpr const char* kNoResponse = "it didn\u2019t respond";
  static std::string answeredWithError(int status);
  static std::string couldNotOpen(const std::string& error);

  static constexpr Duration kHeadersLimit = std::chrono::seconds(15);
  static constexpr Duration kBodyLimit = std::chrono::seconds(20);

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
  static WebUrl normalize(std::string_view text);
  /// A song named from its URL (see the .cc for the naming rules); a playlist's `title`
  /// and `artist` for it win over the names its URL gives.
  static Track fileTrack(const WebUrl& url, const std::string& source,
                         const std::optional<WebUrl>& root = std::nullopt,
                         const std::optional<std::string>& title = std::nullopt, int seconds = 0,
                         const std::optional<std::string>& artist = std::nullopt);
  /// A radio or HLS stream.
  static Track _liveTrack(const WebUrl& url, const std::string& source,
                          const std::optional<std::string>& name = std::nullopt,
                          const std::optional<std::string>& genre = std::nullopt);
  /// The entries of an M3U/M3U8, PLS or XSPF text, or one track for an HLS playlist: a song
  /// when it lists every segment with its length, otherwise a stream.
  static std::vector<Track> _playlist(const WebUrl& url, const std::string& source,
                                      const std::string& text);
  /// "Couldn’t connect to {host} ({reason})." with the home-network hint where it applies.
  static std::string _unreachable(const WebUrl& url, const std::string& reason);

  /// The audio files of a web folder listing and its subfolders.
  Task<std::vector<Track>> _crawl(const WebUrl& root, const std::string& source, std::string html);

  /// Reads the tags of the library's web tracks not yet probed, in passes until none is
  /// left. Returns at once when one is already running. Never fails.
  Task<void> enrich(Library& library, MetadataLookup& lookup);
  /// Reads the tags of `songs` not yet probed as `enrich` reads the library's, without
  /// pictures, and gives `found` each batch of enriched records by path. Never fails.
  Task<void> readDetails(std::vector<TrackRef> songs, DetailsFound found) override;

 private:
  Task<std::vector<Track>> _resolve(std::string address);
  Task<std::vector<Track>> _decide(const WebUrl& url, const std::string& source);
  Task<platform::HttpResponse> _open(const WebUrl& url, Duration limit = kHeadersLimit);
  Task<std::vector<Track>> _streamOrSong(std::vector<Track> tracks);
  Task<std::vector<Track>> _playlistTracks(const WebUrl& url, const std::string& source,
                                           std::string text);
  Task<std::string> _readText(platform::HttpResponse& response);
  static void _discard(platform::HttpResponse& response) noexcept;
  Task<std::string> _text(const WebUrl& url);
  /// A run of tag reading with this source's client, tag reader and SSH reader.
  WebEnrichment _enrichment() const;

  Collaborators _c;
  bool _enriching = false;
};

}  // namespace hv

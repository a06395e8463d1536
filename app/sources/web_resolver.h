// WebResolver: what a web address is (a song, a playlist, a radio or HLS stream, a web
// folder) and the tracks behind it.
#pragma once

#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/sources/web_folder_crawl.h"
#include "app/sources/web_requests.h"
#include "app/sources/web_url.h"

namespace hv {

/// Decides by the address's name where that is enough, else by the answer, and words every
/// failure as the user reads it. Keeps nothing between calls. Loop thread only.
class WebResolver {
 public:
  // The sentences of resolving.
  static constexpr const char* kNotMusic =
      "That address isn\u2019t a song, playlist, radio stream or music folder.";
  static constexpr const char* kNoMusicFiles = "No music files were found at that address.";
  static constexpr const char* kTlsFailed =
      "Secure (https) connection failed. If the server is plain http, start the address with "
      "http://";
  static constexpr const char* kNoResponse = "it didn\u2019t respond";

  explicit WebResolver(WebRequests& requests);

  /// The tracks behind `address`; never empty. Fails with `WebSourceException`.
  Task<std::vector<Track>> resolve(std::string address);

 private:
  Task<std::vector<Track>> _resolve(std::string address);
  Task<std::vector<Track>> _decide(const WebUrl& url, const std::string& source);
  Task<std::vector<Track>> _playlistTracks(const WebUrl& url, const std::string& source,
                                           std::string text);
  Task<std::vector<Track>> _streamOrSong(std::vector<Track> tracks);

  WebRequests& _requests;
  WebFolderCrawl _crawl;
};

}  // namespace hv

#include "app/sources/web_resolver.h"

#include "app/async/background.h"
#include "app/async/timers.h"
#include "app/sources/playlist_reader.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"
#include "app/sources/web_tracks.h"
#include "app/sources/xspf.h"

namespace hv {
namespace {

bool anyIcyHeader(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers)
    if (web::lowerAscii(name).starts_with("icy-")) return true;
  return false;
}

// An answer of sound: an audio or Ogg type, or a station's "icy-" headers.
bool soundAnswer(const platform::HttpResponse& response) {
  const std::string type = web::lowerAscii(response.header("content-type").value_or(""));
  return type.starts_with("audio/") || type.find("ogg") != std::string::npos ||
         anyIcyHeader(response.headers);
}

// A sound answer that never ends: a station says so by its "icy-" headers (and
// "icy-metaint"), any other stream by giving no length.
bool liveAnswer(const platform::HttpResponse& response) {
  return anyIcyHeader(response.headers) || !response.header("content-length");
}

// Songs of a playlist whose kind only their names told are asked whether they are streams
// (a station's playlist names its mount "/stream.mp3" as often as not); a longer list is
// taken as a list of songs, as its names say.
constexpr std::size_t kAskedEntries = 4;

// A playlist is read on a worker: at up to 16 MiB of lines, the window keeps turning.
Task<std::vector<Track>> playlistOffLoop(const WebUrl& url, const std::string& source,
                                         std::string text) {
  return runInBackground(
      [url, source, text = std::move(text)] { return PlaylistReader::read(url, source, text); });
}

}  // namespace

WebResolver::WebResolver(WebRequests& requests) : _requests(requests), _crawl(requests) {}

Task<std::vector<Track>> WebResolver::resolve(std::string address) {
  address = web::trimmed(address);
  if (address.find("://") != std::string::npos) co_return co_await _resolve(address);
  // Typed without a scheme: secure first, plain http only when nothing answered at all.
  try {
    co_return co_await _resolve("https://" + address);
  } catch (const WebSourceException& failure) {
    if (!failure.network) throw;
  }
  co_return co_await _resolve("http://" + address);
}

Task<std::vector<Track>> WebResolver::_resolve(std::string address) {
  const WebUrl url = WebTracks::normalize(address);
  const std::string source = url.text();
  try {
    co_return co_await _decide(url, source);
  } catch (const WebSourceException&) {
    throw;
  } catch (const TimeoutError&) {
    throw WebSourceException(WebTracks::unreachable(url, kNoResponse), true);
  } catch (const platform::HttpError& error) {
    using Kind = platform::HttpError::Kind;
    if (error.kind == Kind::connection)
      throw WebSourceException(WebTracks::unreachable(url, WebRequests::reasonOf(error)), true);
    if (error.kind == Kind::tls) throw WebSourceException(kTlsFailed, true);
    throw WebSourceException(WebTracks::couldNotOpen(error.what()), true);
  } catch (const std::exception& error) {
    throw WebSourceException(WebTracks::couldNotOpen(error.what()), true);
  }
}

Task<std::vector<Track>> WebResolver::_decide(const WebUrl& url, const std::string& source) {
  const std::string ext = pathExtension(url.path());
  if (WebTracks::audioExtensions.contains(ext)) {
    auto asking = _streamOrSong({WebTracks::fileTrack(url, source)});
    co_return co_await std::move(asking);
  }
  if (WebTracks::playlistExtensions.contains(ext)) {
    auto fetching = _requests.text(url);
    std::string text = co_await std::move(fetching);
    auto reading = _playlistTracks(url, source, std::move(text));
    co_return co_await std::move(reading);
  }

  auto opening = _requests.open(url);
  platform::HttpResponse response = co_await std::move(opening);
  if (response.status != 200) {
    WebRequests::discard(response);
    throw WebSourceException(WebTracks::answeredWithError(response.status), false);
  }
  const std::string type = web::lowerAscii(response.header("content-type").value_or(""));

  if (type.find("mpegurl") != std::string::npos || type.find("scpls") != std::string::npos ||
      type.find("xspf") != std::string::npos) {
    auto fetching = _requests.readText(response);
    std::string text = co_await std::move(fetching);
    auto reading = _playlistTracks(url, source, std::move(text));
    co_return co_await std::move(reading);
  }
  if (soundAnswer(response)) {
    WebRequests::discard(response);
    if (liveAnswer(response))
      co_return std::vector<Track>{WebTracks::liveTrack(url, source, response.header("icy-name"),
                                                        response.header("icy-genre"))};
    co_return std::vector<Track>{WebTracks::fileTrack(url, source)};
  }
  auto reading = _requests.readText(response);
  std::string text = co_await std::move(reading);
  if (type.find("html") != std::string::npos) {
    const WebUrl root = url.path().ends_with('/') ? url : url.withPath(url.path() + "/");
    auto crawling = _crawl.run(root, source, std::move(text));
    std::vector<Track> tracks = co_await std::move(crawling);
    if (tracks.empty()) throw WebSourceException(kNoMusicFiles, false);
    co_return tracks;
  }
  if (web::opensWith(text, "#extm3u") || web::opensWith(text, "[playlist]") ||
      looksLikeXspf(text)) {
    auto listing = _playlistTracks(url, source, std::move(text));
    co_return co_await std::move(listing);
  }
  throw WebSourceException(kNotMusic, false);
}

// A playlist's entries, read off the loop, its songs known only by name asked what they are.
Task<std::vector<Track>> WebResolver::_playlistTracks(const WebUrl& url, const std::string& source,
                                                      std::string text) {
  auto parsing = playlistOffLoop(url, source, std::move(text));
  std::vector<Track> tracks = co_await std::move(parsing);
  auto asking = _streamOrSong(std::move(tracks));
  co_return co_await std::move(asking);
}

// Songs known only by their names are asked what they are: a stream answers as one, and
// becomes a station named as it names itself. Asking only ever turns a song into a stream;
// an address that does not answer, or answers otherwise, stays as its name made it, so that
// playing it tells (and holds it while the network is away). All the asking together waits
// no longer than one answer's headers may take.
Task<std::vector<Track>> WebResolver::_streamOrSong(std::vector<Track> tracks) {
  std::size_t asked = 0;
  for (const Track& track : tracks)
    if (!track.live() && track.durationMs() == 0) ++asked;
  if (asked == 0 || asked > kAskedEntries) co_return tracks;
  const TimePoint deadline = currentScheduler().now() + WebRequests::kHeadersLimit;
  for (Track& track : tracks) {
    const Duration left = deadline - currentScheduler().now();
    if (track.live() || track.durationMs() != 0 || left <= Duration::zero()) continue;
    const auto url = WebUrl::parse(track.path());
    if (!url) continue;
    try {
      auto opening = _requests.open(*url, left);
      platform::HttpResponse response = co_await std::move(opening);
      WebRequests::discard(response);
      if (response.status == 200 && soundAnswer(response) && liveAnswer(response))
        track = WebTracks::liveTrack(*url, track.source().value_or(url->text()),
                                     response.header("icy-name"), response.header("icy-genre"));
    } catch (const std::exception&) {
      // Not answered in time, or not at all: the name decides, as without asking.
    }
  }
  co_return tracks;
}

}  // namespace hv

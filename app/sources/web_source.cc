#include "app/sources/web_source.h"

#include <glib.h>

#include "app/async/background.h"
#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/sources/web_enrichment.h"
#include "app/sources/web_text.h"
#include "app/sources/xspf.h"

namespace hv {
namespace {

// A text answer (a playlist, a folder listing) is read whole; beyond this it is no text a
// person wrote, and reading on would only fill memory.
constexpr std::size_t kTextLimit = 16 * 1024 * 1024;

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

Task<std::string> readTextBody(ByteStream& body) {
  std::string text;
  while (text.size() < kTextLimit) {
    auto reading = body.next();
    std::optional<Bytes> chunk = co_await std::move(reading);
    if (!chunk) break;
    text.append(chunk->begin(), chunk->end());
  }
  body.cancel();
  std::unique_ptr<char, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
  co_return std::string(valid.get());
}

// A playlist is read on a worker: at up to 16 MiB of lines, the window keeps turning.
Task<std::vector<Track>> playlistOffLoop(const WebUrl& url, const std::string& source,
                                         std::string text) {
  return runInBackground(
      [url, source, text = std::move(text)] { return WebSource::_playlist(url, source, text); });
}

// The system's words for a socket failure, or the error's own when it has none.
std::string socketReason(const platform::HttpError& error) {
  return error.reason.empty() ? error.what() : error.reason;
}

// A client error that asking again will not change: the address itself is refused. A
// request time-out (408) and too many requests (429) pass with time.
bool refusesForGood(int status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

WebSource::WebSource(Collaborators collaborators) : _c(std::move(collaborators)) {}

Task<std::vector<Track>> WebSource::resolve(std::string address) {
  assertOnLoopThread();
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

Task<std::vector<Track>> WebSource::_resolve(std::string address) {
  const WebUrl url = normalize(address);
  const std::string source = url.text();
  try {
    co_return co_await _decide(url, source);
  } catch (const WebSourceException&) {
    throw;
  } catch (const TimeoutError&) {
    throw WebSourceException(_unreachable(url, kNoResponse), true);
  } catch (const platform::HttpError& error) {
    using Kind = platform::HttpError::Kind;
    if (error.kind == Kind::connection)
      throw WebSourceException(_unreachable(url, socketReason(error)), true);
    if (error.kind == Kind::tls) throw WebSourceException(kTlsFailed, true);
    throw WebSourceException(couldNotOpen(error.what()), true);
  } catch (const std::exception& error) {
    throw WebSourceException(couldNotOpen(error.what()), true);
  }
}

// What the address is: decided by its name where that is enough, else by the answer.
Task<std::vector<Track>> WebSource::_decide(const WebUrl& url, const std::string& source) {
  const std::string ext = pathExtension(url.path());
  if (audioExtensions.contains(ext)) {
    auto asking = _streamOrSong({fileTrack(url, source)});
    co_return co_await std::move(asking);
  }
  if (playlistExtensions.contains(ext)) {
    auto fetching = _text(url);
    std::string text = co_await std::move(fetching);
    auto reading = _playlistTracks(url, source, std::move(text));
    co_return co_await std::move(reading);
  }

  auto opening = _open(url);
  platform::HttpResponse response = co_await std::move(opening);
  if (response.status != 200) {
    _discard(response);
    throw WebSourceException(answeredWithError(response.status), false);
  }
  const std::string type = web::lowerAscii(response.header("content-type").value_or(""));

  if (type.find("mpegurl") != std::string::npos || type.find("scpls") != std::string::npos ||
      type.find("xspf") != std::string::npos) {
    auto fetching = _readText(response);
    std::string text = co_await std::move(fetching);
    auto reading = _playlistTracks(url, source, std::move(text));
    co_return co_await std::move(reading);
  }
  if (soundAnswer(response)) {
    _discard(response);
    if (liveAnswer(response))
      co_return std::vector<Track>{
          _liveTrack(url, source, response.header("icy-name"), response.header("icy-genre"))};
    co_return std::vector<Track>{fileTrack(url, source)};
  }
  auto reading = _readText(response);
  std::string text = co_await std::move(reading);
  if (type.find("html") != std::string::npos) {
    const WebUrl root = url.path().ends_with('/') ? url : url.withPath(url.path() + "/");
    auto crawling = _crawl(root, source, std::move(text));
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
Task<std::vector<Track>> WebSource::_playlistTracks(const WebUrl& url, const std::string& source,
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
Task<std::vector<Track>> WebSource::_streamOrSong(std::vector<Track> tracks) {
  std::size_t asked = 0;
  for (const Track& track : tracks)
    if (!track.live() && track.durationMs() == 0) ++asked;
  if (asked == 0 || asked > kAskedEntries) co_return tracks;
  const TimePoint deadline = currentScheduler().now() + kHeadersLimit;
  for (Track& track : tracks) {
    const Duration left = deadline - currentScheduler().now();
    if (track.live() || track.durationMs() != 0 || left <= Duration::zero()) continue;
    const auto url = WebUrl::parse(track.path());
    if (!url) continue;
    try {
      auto opening = _open(*url, left);
      platform::HttpResponse response = co_await std::move(opening);
      _discard(response);
      if (response.status == 200 && soundAnswer(response) && liveAnswer(response))
        track = _liveTrack(*url, track.source().value_or(url->text()), response.header("icy-name"),
                           response.header("icy-genre"));
    } catch (const std::exception&) {
      // Not answered in time, or not at all: the name decides, as without asking.
    }
  }
  co_return tracks;
}

Task<WebAnswer> WebSource::answer(std::string address) {
  const auto url = WebUrl::parse(address);
  if (!url || !url->isHttp()) co_return WebAnswer{};
  try {
    auto opening = _open(*url);
    platform::HttpResponse response = co_await std::move(opening);
    _discard(response);
    WebAnswer answered{.answered = true};
    if (refusesForGood(response.status)) answered.refusal = answeredWithError(response.status);
    co_return answered;
  } catch (const platform::HttpError& error) {
    if (error.refused)
      co_return WebAnswer{.answered = true, .refusal = _unreachable(*url, socketReason(error))};
  } catch (const std::exception&) {
    // Nothing answered: a time-out, a network that is away.
  }
  co_return WebAnswer{};
}

Task<platform::HttpResponse> WebSource::_open(const WebUrl& url, Duration limit) {
  platform::HttpRequest request;
  request.url = url.text();
  request.headers = {{"User-Agent", userAgent}, {"Icy-MetaData", "1"}};
  request.timeout = limit;
  co_return co_await _c.http.send(std::move(request));
}

Task<std::string> WebSource::_readText(platform::HttpResponse& response) {
  auto reading = readTextBody(response.body);
  co_return co_await withTimeout(std::move(reading), kBodyLimit);
}

// An endless radio stream must not be downloaded: cancel right after the headers.
void WebSource::_discard(platform::HttpResponse& response) noexcept {
  response.body.cancel();
}

Task<std::string> WebSource::_text(const WebUrl& url) {
  auto opening = _open(url);
  platform::HttpResponse response = co_await std::move(opening);
  if (response.status != 200) {
    _discard(response);
    throw WebSourceException(answeredWithError(response.status), false);
  }
  auto reading = _readText(response);
  co_return co_await std::move(reading);
}

// --- Reading the tags of web and SSH songs ---

namespace {

// A failure that stops reading is a line on the diagnostic console, never the caller's.
Task<void> reportingFailure(Task<void> running) {
  try {
    co_await std::move(running);
  } catch (const std::exception& error) {
    printDiagnostic(std::string(WebEnrichment::kStoppedLine) + error.what());
  } catch (...) {
    printDiagnostic(std::string(WebEnrichment::kStoppedLine) + "unknown error");
  }
}

}  // namespace

Task<void> WebSource::enrich(Library& library, MetadataLookup& lookup) {
  assertOnLoopThread();
  if (_enriching) co_return;
  _enriching = true;
  // Also when the run is abandoned, so that a later call can start again.
  struct Idle {
    WebSource& source;
    ~Idle() {
      source._enriching = false;
      source.enrichProgress.set(std::nullopt);
    }
  } idle{*this};
  WebEnrichment enrichment = _enrichment();
  auto running = enrichment.run(library, lookup, enrichProgress);
  co_await reportingFailure(std::move(running));
}

WebEnrichment WebSource::_enrichment() const {
  return WebEnrichment({.http = _c.http,
                        .userAgent = userAgent,
                        .tagReader = _c.tagReader,
                        .temporaryDirectory = _c.temporaryDirectory,
                        .sshReader = _c.sshReader});
}

// Songs played that the library does not hold (an address opened from another program, a
// list played without keeping it) are read as the library's are, without their pictures,
// and handed back as they come.
Task<void> WebSource::readDetails(std::vector<TrackRef> songs, DetailsFound found) {
  assertOnLoopThread();
  auto held = std::make_shared<std::vector<TrackRef>>(std::move(songs));
  WebEnrichment::Songs played{
      .all = [held] { return *held; },
      .update = [held,
                 found = std::move(found)](std::map<std::string, Track> changes) -> Task<void> {
        if (changes.empty()) co_return;
        for (auto& song : *held)
          if (auto changed = changes.find(song->path()); changed != changes.end())
            song = std::make_shared<const Track>(changed->second);
        found(changes);
      }};
  EnrichProgress progress;
  WebEnrichment enrichment = _enrichment();
  auto running = enrichment.run(std::move(played), nullptr, progress);
  co_await reportingFailure(std::move(running));
}

}  // namespace hv

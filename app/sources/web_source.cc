#include "app/sources/web_source.h"

#include <glib.h>

#include "app/async/background.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/sources/web_text.h"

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
  if (audioExtensions.contains(ext)) co_return std::vector<Track>{fileTrack(url, source)};
  if (playlistExtensions.contains(ext)) {
    auto fetching = _text(url);
    std::string text = co_await std::move(fetching);
    auto parsing = playlistOffLoop(url, source, std::move(text));
    co_return co_await std::move(parsing);
  }

  auto opening = _open(url);
  platform::HttpResponse response = co_await std::move(opening);
  if (response.status != 200) {
    _discard(response);
    throw WebSourceException(answeredWithError(response.status), false);
  }
  const std::string type = web::lowerAscii(response.header("content-type").value_or(""));
  const bool icy = anyIcyHeader(response.headers);

  if (type.find("mpegurl") != std::string::npos || type.find("scpls") != std::string::npos) {
    auto reading = _readText(response);
    std::string text = co_await std::move(reading);
    auto parsing = playlistOffLoop(url, source, std::move(text));
    co_return co_await std::move(parsing);
  }
  if (type.starts_with("audio/") || type.find("ogg") != std::string::npos || icy) {
    _discard(response);
    if (icy || !response.header("content-length"))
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
  if (web::opensWith(text, "#extm3u") || web::opensWith(text, "[playlist]")) {
    auto parsing = playlistOffLoop(url, source, std::move(text));
    co_return co_await std::move(parsing);
  }
  throw WebSourceException(kNotMusic, false);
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

Task<platform::HttpResponse> WebSource::_open(const WebUrl& url) {
  platform::HttpRequest request;
  request.url = url.text();
  request.headers = {{"User-Agent", userAgent}, {"Icy-MetaData", "1"}};
  request.timeout = kHeadersLimit;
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

}  // namespace hv

#include "app/sources/web_requests.h"

#include <glib.h>

#include <memory>

#include "app/async/timers.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_tracks.h"

namespace hv {
namespace {

// A text answer (a playlist, a folder listing) is read whole; beyond this it is no text a
// person wrote, and reading on would only fill memory.
constexpr std::size_t kTextLimit = 16 * 1024 * 1024;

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

// A client error that asking again will not change: the address itself is refused. A
// request time-out (408) and too many requests (429) pass with time.
bool refusesForGood(int status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

WebRequests::WebRequests(platform::HttpClient& http, std::string userAgent)
    : _http(http), _userAgent(std::move(userAgent)) {}

Task<platform::HttpResponse> WebRequests::open(const WebUrl& url, Duration limit) {
  platform::HttpRequest request;
  request.url = url.text();
  request.headers = {{"User-Agent", _userAgent}, {"Icy-MetaData", "1"}};
  request.timeout = limit;
  co_return co_await _http.send(std::move(request));
}

Task<std::string> WebRequests::readText(platform::HttpResponse& response) {
  auto reading = readTextBody(response.body);
  co_return co_await withTimeout(std::move(reading), kBodyLimit);
}

void WebRequests::discard(platform::HttpResponse& response) noexcept {
  response.body.cancel();
}

Task<std::string> WebRequests::text(const WebUrl& url) {
  auto opening = open(url);
  platform::HttpResponse response = co_await std::move(opening);
  if (response.status != 200) {
    discard(response);
    throw WebSourceException(WebTracks::answeredWithError(response.status), false);
  }
  auto reading = readText(response);
  co_return co_await std::move(reading);
}

Task<WebAnswer> WebRequests::answer(std::string address) {
  const auto url = WebUrl::parse(address);
  if (!url || !url->isHttp()) co_return WebAnswer{};
  try {
    auto opening = open(*url);
    platform::HttpResponse response = co_await std::move(opening);
    discard(response);
    WebAnswer answered{.answered = true};
    if (refusesForGood(response.status))
      answered.refusal = WebTracks::answeredWithError(response.status);
    co_return answered;
  } catch (const platform::HttpError& error) {
    if (error.refused)
      co_return WebAnswer{.answered = true,
                          .refusal = WebTracks::unreachable(*url, reasonOf(error))};
  } catch (const std::exception&) {
    // Nothing answered: a time-out, a network that is away.
  }
  co_return WebAnswer{};
}

std::string WebRequests::reasonOf(const platform::HttpError& error) {
  return error.reason.empty() ? error.what() : error.reason;
}

}  // namespace hv

// WebRequests: the web source's requests, asked as a player asks, and their text answers.
#pragma once

#include <chrono>
#include <string>

#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/http_client.h"
#include "app/playback/playback_links.h"
#include "app/sources/web_url.h"

namespace hv {

/// Every request of the web source goes out here, with its user agent and with ICY
/// metadata asked for, so a station answers as it would answer the player. Loop thread only.
class WebRequests {
 public:
  static constexpr Duration kHeadersLimit = std::chrono::seconds(15);
  static constexpr Duration kBodyLimit = std::chrono::seconds(20);

  WebRequests(platform::HttpClient& http, std::string userAgent);

  /// The answer's headers, within `limit`; the body is left to the caller.
  Task<platform::HttpResponse> open(const WebUrl& url, Duration limit = kHeadersLimit);
  /// The rest of the body as valid UTF-8 text, up to 16 MiB, within the body's limit.
  Task<std::string> readText(platform::HttpResponse& response);
  /// Lets the body go: an endless radio stream must not be downloaded.
  static void discard(platform::HttpResponse& response) noexcept;
  /// The text at `url`. Raises `WebSourceException` for another status than 200.
  Task<std::string> text(const WebUrl& url);
  /// See `WebSource::answer`. Never raises.
  Task<WebAnswer> answer(std::string address);
  /// The system's words for a socket failure, or the error's own when it has none.
  static std::string reasonOf(const platform::HttpError& error);

 private:
  platform::HttpClient& _http;
  std::string _userAgent;
};

}  // namespace hv

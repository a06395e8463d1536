// Shared pieces of the metadata lookup's tests: a private folder, songs, and an HTTP client
// that answers on the scheduler's clock.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/timers.h"
#include "app/library/track.h"
#include "app/platform/http_client.h"
#include "tests/support/temp_folder.h"

namespace hv::test {

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// Bytes that pass for a picture of `size` bytes: a JPEG start, then a pattern.
inline std::vector<std::uint8_t> pictureBytes(std::size_t size, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  if (size >= 3) bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
  return bytes;
}

inline TrackRef song(std::string path, std::string artist, std::string album, std::string title,
                     bool tagged = true, bool live = false) {
  Track::Fields fields;
  fields.path = std::move(path);
  fields.artist = std::move(artist);
  fields.album = std::move(album);
  fields.title = std::move(title);
  fields.tagged = tagged;
  fields.live = live;
  return std::make_shared<const Track>(std::move(fields));
}

/// Answers GETs on the current scheduler's clock, `delay` after each request, from the
/// handler of the longest matching URL prefix (404 without one). Records every request.
class FakeHttpClient final : public platform::HttpClient {
 public:
  struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body{};
    /// Raise `HttpError` instead of answering.
    bool fail = false;
  };
  struct Sent {
    TimePoint at;
    std::string url;
    platform::HttpHeaders headers;
  };
  using Handler = std::function<Answer(const std::string& url)>;

  void route(std::string prefix, Handler handler) {
    _routes[std::move(prefix)] = std::move(handler);
  }
  void route(std::string prefix, Answer answer) {
    _routes[std::move(prefix)] = [answer](const std::string&) { return answer; };
  }

  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    sent.push_back({currentScheduler().now(), request.url, request.headers});
    Answer answer{.status = 404, .contentType = "text/plain"};
    const Handler* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [prefix, handler] : _routes)
      if (request.url.starts_with(prefix) && prefix.size() >= bestLength) {
        bestLength = prefix.size();
        best = &handler;
      }
    if (best) answer = (*best)(request.url);
    co_await sleep(delay);
    if (answer.fail) throw platform::HttpError("no connection");
    platform::HttpResponse response;
    response.status = answer.status;
    response.url = request.url;
    if (!answer.contentType.empty())
      response.headers.emplace_back("Content-Type", answer.contentType);
    response.body = ByteStream::fromChunks({Bytes(answer.body.begin(), answer.body.end())});
    co_return response;
  }

  /// Forgets every route and every request sent.
  void reset() {
    _routes.clear();
    sent.clear();
  }

  /// The requests whose URL starts with `prefix`.
  std::vector<Sent> sentTo(const std::string& prefix) const {
    std::vector<Sent> found;
    for (const auto& request : sent)
      if (request.url.starts_with(prefix)) found.push_back(request);
    return found;
  }

  Duration delay = std::chrono::milliseconds(50);
  std::vector<Sent> sent;

 private:
  std::map<std::string, Handler> _routes;
};

}  // namespace hv::test

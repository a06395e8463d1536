/*
 * Carries an HTTP client's request to the relay's request handler and its answer back, without a
 * socket. send() rebuilds the request in the server's own type, lets checkHead refuse it first,
 * and otherwise passes handle an exchange of two callbacks. One callback completes the answer that
 * send() awaits; the other stores what to run if the client leaves. Dropping the task destroys the
 * waiting frame, and with it the guard that runs that function.
 */
#include "tests/computer/in_process_relay.h"

#include <functional>
#include <memory>
#include <utility>

#include "app/async/completer.h"

namespace hv::test {
namespace {

// What the client still tells the relay about one request: that it left, until answered.
struct Leaving {
  // Shared with the exchange, which may outlive the coroutine frame that holds this guard.
  std::shared_ptr<std::function<void()>> gone = std::make_shared<std::function<void()>>();
  bool answered = false;
  Leaving() = default;
  Leaving(const Leaving&) = delete;
  Leaving& operator=(const Leaving&) = delete;
  ~Leaving() {
    // Emptied before it is called, so it runs at most once.
    if (!answered && *gone) std::exchange(*gone, nullptr)();
  }
};

}  // namespace

InProcessRelay::InProcessRelay(const std::string& file, const platform::Crypto& crypto,
                               std::int64_t& now)
    : database(file),
      store(database),
      service(store, crypto, [&now] { return now; }),
      requests(service, "/harmovia/api",
               [this](std::string_view line) { log.emplace_back(line); }) {
  service.log = [this](std::string_view line) { log.emplace_back(line); };
}

Task<platform::HttpResponse> InProcessRelay::send(platform::HttpRequest request) {
  if (!request.url.starts_with(url().substr(0, url().find("/harmovia"))))
    throw platform::HttpError("No such host: " + request.url,
                              platform::HttpError::Kind::connection);
  http::HttpRequest asked;
  asked.method = request.method;
  asked.path = request.url.substr(url().find("/harmovia"));
  if (request.body) asked.body.assign(request.body->begin(), request.body->end());
  asked.headers.emplace_back("Content-Length", std::to_string(asked.body.size()));

  Completer<http::HttpAnswer> answered;
  Leaving leaving;
  if (auto refusal = requests.checkHead(asked)) {
    answered.complete(std::move(*refusal));
  } else {
    relay::RelayExchange exchange{
        [answered](http::HttpAnswer answer) mutable { answered.complete(std::move(answer)); },
        [gone = leaving.gone](std::function<void()> fn) { *gone = std::move(fn); }};
    requests.handle(asked, std::move(exchange));
  }
  http::HttpAnswer answer = co_await answered;
  // Set before the frame ends, or the guard would report an answered request as abandoned.
  leaving.answered = true;

  platform::HttpResponse response;
  response.status = answer.status;
  response.headers = answer.headers;
  response.headers.emplace_back("Content-Type", answer.contentType);
  response.url = request.url;
  response.body = ByteStream::fromChunks({Bytes(answer.body.begin(), answer.body.end())});
  co_return response;
}

}  // namespace hv::test

/*
 * Sends one signed request to the relay and sorts what comes back into an answer object or a
 * `RelayException`. The body is signed together with its path, the time and a new nonce, and the
 * envelope is posted under one time limit for the whole exchange. The answer is then checked in
 * order: redirect, 405, not a JSON object, "ok", and last the relay's own error. Failures before
 * an answer carry status 0, later ones the HTTP status, which callers such as `IceServerList` use
 * to tell a 404 from the rest.
 */
#include "app/computer/poster/relay_poster.h"

#include <optional>

#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"

namespace hv {
namespace {

// Far above any answer a relay gives (a full mailbox is about 1 MiB).
constexpr std::size_t kLargestAnswer = 8 << 20;

constexpr const char* kNoAddress = "No relay address is set.";
constexpr const char* kNoAnswer = "The Harmovia relay didn’t respond. Check your connection.";
constexpr const char* kUnreachable = "Couldn’t reach the Harmovia relay. Check your connection.";
constexpr const char* kRedirects = "The relay address redirects";
constexpr const char* kRedirectAdvice =
    ". Use the exact address your site ends up at (e.g. with or without \"www.\") in "
    "defaultRelayUrl.";
constexpr const char* kRejected405 =
    "The relay rejected the request (405). The relay address probably redirects: open it in a "
    "browser and use the address it ends up at.";

// A string is given without its JSON quotes; any other value as its JSON text, so the number 42
// becomes "42".
std::string textOf(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// What is kept of a response once its body has been read; `location` serves only the redirect
// message.
struct Answer {
  int status = 0;
  std::optional<std::string> location;
  Bytes body;
};

// Sending and reading the body form one task, so the caller's time limit also covers a body that
// arrives slowly.
Task<Answer> postAndRead(platform::HttpClient& http, platform::HttpRequest request) {
  platform::HttpResponse response = co_await http.send(std::move(request));
  Answer answer;
  answer.status = response.status;
  answer.location = response.header("location");
  answer.body = co_await response.body.readAll(kLargestAnswer);
  co_return answer;
}

}  // namespace

RelayPoster::RelayPoster(platform::HttpClient& http, const platform::Crypto& crypto,
                         WallClock unixSeconds)
    : _http(http), _crypto(crypto), _unixSeconds(std::move(unixSeconds)) {}

Task<nlohmann::json> RelayPoster::post(const platform::Ed25519KeyPair& keys, std::string baseUrl,
                                       std::string path, nlohmann::ordered_json body,
                                       Duration limit) {
  // The body is turned into text once, here, and that text is what gets signed. The time and the
  // nonce are taken anew for each post.
  const link::RequestEnvelope envelope =
      link::signRequest(_crypto, keys, path, body.dump(), _unixSeconds(), link::newNonce(_crypto));
  if (baseUrl.empty()) throw RelayException(kNoAddress);

  platform::HttpRequest request;
  request.method = "POST";
  request.url = baseUrl + "/" + path + ".php";
  request.body = link::bytesOf(envelope.toJson());
  request.contentType = "application/json";
  request.timeout = limit;
  // A redirect must come back as an answer, so that the check below can name the address it leads
  // to.
  request.followRedirects = false;
  Answer answer;
  try {
    auto exchange = postAndRead(_http, std::move(request));
    // The limit given to the request is repeated here around the whole exchange, body included.
    answer = co_await withTimeout(std::move(exchange), limit);
  } catch (const TimeoutError&) {
    // A timeout is caught ahead of the general handler, so it gets its own sentence.
    printDiagnostic(
        "Relay request " + path + " got no answer within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    throw RelayException(kNoAnswer);
  } catch (const std::exception& failure) {
    // The user hears the sentence; why the request failed (TLS, DNS, a refused
    // connection) is kept for whoever looks into it.
    printDiagnostic("Relay request " + path + " failed: " + failure.what());
    throw RelayException(kUnreachable);
  }

  // Checked before the body is parsed, since a redirect's body is seldom JSON and would otherwise
  // end in the vaguer message further down.
  if (answer.status >= 300 && answer.status <= 399) {
    std::string message = kRedirects;
    if (answer.location && !answer.location->empty()) message += " to " + *answer.location;
    throw RelayException(message + kRedirectAdvice, {}, answer.status);
  }
  if (answer.status == 405) throw RelayException(kRejected405, {}, 405);
  // With exceptions turned off, bad JSON gives a discarded value. That is no object, so an HTML
  // page ends in the same error as a JSON array.
  const auto object = nlohmann::json::parse(answer.body, nullptr, false);
  if (!object.is_object())
    throw RelayException("The relay address didn’t answer like a Harmovia relay (HTTP " +
                             std::to_string(answer.status) + ").",
                         {}, answer.status);
  // Only the JSON value true counts, not 1 or "true". The HTTP status isn't consulted for such an
  // answer.
  if (auto ok = object.find("ok"); ok != object.end() && *ok == true) co_return object;

  auto message = object.find("message");
  auto error = object.find("error");
  // For example, {"ok": false, "error": "gone"} with status 410 gives the message "Relay error
  // 410", the code "gone" and status 410. A null member counts as missing.
  throw RelayException(message != object.end() && !message->is_null()
                           ? textOf(*message)
                           : "Relay error " + std::to_string(answer.status),
                       error != object.end() && !error->is_null() ? textOf(*error) : "",
                       answer.status);
}

}  // namespace hv

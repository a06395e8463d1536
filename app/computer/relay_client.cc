#include "app/computer/relay_client.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "app/async/timers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/protocol/signed_payload.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerLimit = 20s;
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
constexpr const char* kNoSeed = "The device key kept in the secret store is damaged.";

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string textOf(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

struct Answer {
  int status = 0;
  std::optional<std::string> location;
  Bytes body;
};

Task<Answer> postAndRead(platform::HttpClient& http, platform::HttpRequest request) {
  platform::HttpResponse response = co_await http.send(std::move(request));
  Answer answer;
  answer.status = response.status;
  answer.location = response.header("location");
  answer.body = co_await response.body.readAll(kLargestAnswer);
  co_return answer;
}

}  // namespace

std::string RelayClient::builtInUrl() {
  const char* fromEnvironment = std::getenv(kRelayUrlVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return std::string(kDefaultRelayUrl);
}

std::int64_t RelayClient::systemUnixSeconds() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
}

RelayClient::RelayClient(platform::PreferencesStore& preferences, platform::SecretStore& secrets,
                         platform::HttpClient& http, const platform::Crypto& crypto,
                         std::string builtIn, std::function<std::int64_t()> unixSeconds)
    : _preferences(preferences),
      _secrets(secrets),
      _http(http),
      _crypto(crypto),
      _builtInUrl(std::move(builtIn)),
      _unixSeconds(std::move(unixSeconds)) {}

std::string RelayClient::baseUrl() const {
  auto setting = _preferences.getString("relayUrl");
  return withoutTrailingSlashes(setting && !setting->empty() ? *setting : _builtInUrl);
}

Task<std::string> RelayClient::publicKey() {
  co_await _ensureKey();
  co_return _publicKey;
}

Task<nlohmann::json> RelayClient::call(std::string path, nlohmann::ordered_json body) {
  co_await _ensureKey();
  const link::RequestEnvelope envelope = link::signRequest(_crypto, *_keys, path, body.dump(),
                                                           _unixSeconds(), link::newNonce(_crypto));
  const std::string base = baseUrl();
  if (base.empty()) throw RelayException(kNoAddress);

  platform::HttpRequest request;
  request.method = "POST";
  request.url = base + "/" + path + ".php";
  request.body = link::bytesOf(envelope.toJson());
  request.contentType = "application/json";
  request.timeout = kAnswerLimit;
  request.followRedirects = false;
  Answer answer;
  try {
    auto exchange = postAndRead(_http, std::move(request));
    answer = co_await withTimeout(std::move(exchange), kAnswerLimit);
  } catch (const TimeoutError&) {
    throw RelayException(kNoAnswer);
  } catch (const std::exception&) {
    throw RelayException(kUnreachable);
  }

  if (answer.status >= 300 && answer.status <= 399) {
    std::string message = kRedirects;
    if (answer.location && !answer.location->empty()) message += " to " + *answer.location;
    throw RelayException(message + kRedirectAdvice, {}, answer.status);
  }
  if (answer.status == 405) throw RelayException(kRejected405, {}, 405);
  const auto object = nlohmann::json::parse(answer.body, nullptr, false);
  if (!object.is_object())
    throw RelayException("The relay address didn’t answer like a Harmovia relay (HTTP " +
                             std::to_string(answer.status) + ").",
                         {}, answer.status);
  if (auto ok = object.find("ok"); ok != object.end() && *ok == true) co_return object;

  auto message = object.find("message");
  auto error = object.find("error");
  throw RelayException(message != object.end() && !message->is_null()
                           ? textOf(*message)
                           : "Relay error " + std::to_string(answer.status),
                       error != object.end() && !error->is_null() ? textOf(*error) : "",
                       answer.status);
}

Task<std::string> RelayClient::signPayload(nlohmann::ordered_json payload) {
  co_await _ensureKey();
  co_return link::signPayload(_crypto, *_keys, "offer", payload.dump());
}

bool RelayClient::verifyPayload(std::string_view publicKey, std::string_view p,
                                std::string_view sig) const {
  return link::verifyPayload(_crypto, publicKey, p, sig);
}

Task<void> RelayClient::_ensureKey() {
  if (_keys) co_return;
  // The key is made by a task of this client's own, not of the first caller: a caller that
  // gives up must not leave the others waiting on work nobody finishes. Overlapping first
  // uses share that one attempt, so one seed is ever made.
  if (!_makingKey) {
    _makingKey = true;
    _keyWork.spawn(_attemptKey(), "device key");
  }
  while (_makingKey) co_await _keyAttemptEnded.wait();
  if (!_keys) std::rethrow_exception(_keyFailure);
}

Task<void> RelayClient::_attemptKey() {
  try {
    co_await _makeKey();
    _keyFailure = nullptr;
  } catch (...) {
    _keyFailure = std::current_exception();
  }
  _makingKey = false;
  _keyAttemptEnded.notifyAll();
}

Task<void> RelayClient::_makeKey() {
  const std::string seedText = co_await _readOrMakeSeed();
  const auto seed = link::fixedFromBase64<32>(seedText);
  if (!seed) throw std::runtime_error(kNoSeed);
  _keys = _crypto.keyPairFromSeed(*seed);
  _publicKey = link::toBase64(_keys->publicKey);
}

Task<std::string> RelayClient::_readOrMakeSeed() {
  if (auto stored = co_await _secrets.read(kSeedName)) co_return *stored;
  if (auto kept = _preferences.getString(kSeedName); kept && !kept->empty()) {
    // An older build kept the seed with the settings: move it where secrets belong.
    co_await _secrets.write(kSeedName, *kept);
    co_await _preferences.remove(kSeedName);
    co_return *kept;
  }
  std::string made = link::toBase64(_crypto.randomBytes(32));
  co_await _secrets.write(kSeedName, made);
  co_return made;
}

}  // namespace hv

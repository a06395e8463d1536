/*
 * Gets a pairing code over HTTP from the companion already running on this computer, and makes the
 * secret that allows it. The two sides meet in a file: makeCommandSecret writes a fresh secret
 * there and returns it, and askForPairingCode reads it back and sends it as a request header. A
 * second request then looks up whether the devices need a link that names the relay. Failures to
 * get the code become a CompanionError with a sentence for the user, while a failure of the second
 * request is ignored.
 */
#include "server/companion/pair_command.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/computer/poster/pairing_link.h"
#include "app/computer/protocol/link_text.h"
#include "app/platform/files/atomic_file.h"
#include "server/companion/companion_error.h"

namespace hv::companion {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The status whose body may be a plain sentence instead of JSON.
constexpr int kRefusedStatus = 403;

// The page's answer to one request: its status and its body as text.
struct PageAnswer {
  int status = 0;
  std::string text;
};

// Does not judge the status: an error answer is returned like any other, so the caller can read
// the reason in its body.
Task<PageAnswer> ask(platform::HttpClient& http, platform::HttpRequest request) {
  platform::HttpResponse response = co_await http.send(std::move(request));
  const Bytes body = co_await response.body.readAll(1 << 20);
  co_return PageAnswer{response.status, std::string(body.begin(), body.end())};
}

// Takes the first line without its newline, which matches the single line makeCommandSecret
// writes. A missing file, an empty file and an empty first line all end in the same error.
std::string readCommandSecret(const std::filesystem::path& dataFolder) {
  std::ifstream in(dataFolder / kCommandSecretFileName, std::ios::binary);
  std::string secret;
  if (!in || !std::getline(in, secret) || secret.empty())
    throw CompanionError("Harmovia Server’s secret in " + dataFolder.string() +
                         " can’t be read. Run this as the user who runs Harmovia Server, or "
                         "name its data folder with --data.");
  return secret;
}

}  // namespace

// Base64url keeps the 32 random bytes to characters that fit on one line and in an HTTP header.
// The newline goes only into the file; the returned text equals what readCommandSecret gives back.
std::string makeCommandSecret(const std::filesystem::path& file, const platform::Crypto& crypto) {
  const std::string secret = link::toBase64Url(crypto.randomBytes(32));
  try {
    platform::writeFileAtomically(file, secret + "\n");
  } catch (const std::system_error& failure) {
    throw CompanionError("Harmovia Server can’t write its secret file " + file.string() + " (" +
                         failure.code().message() + ").");
  }
  return secret;
}

Task<ShownCode> askForPairingCode(platform::HttpClient& http, int port,
                                  std::filesystem::path dataFolder) {
  // Read before any request, so without a secret nothing is sent.
  const std::string secret = readCommandSecret(dataFolder);
  PageAnswer answer;
  try {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/pairing-code";
    request.headers = {{"X-Harmovia-Token", secret}};
    request.body = Bytes();
    // The companion may wait up to 20 s for the relay.
    request.timeout = 30s;
    answer = co_await ask(http, std::move(request));
  } catch (const std::exception&) {
    throw CompanionError("Harmovia Server isn’t running on port " + std::to_string(port) +
                         ". Start it first, or name its port with --port.");
  }
  // With exceptions turned off, text that is not JSON gives a discarded value. contains() is false
  // for that and for anything else that is not an object, so a stranger's answer falls through to
  // the last error below.
  const json parsed = json::parse(answer.text, nullptr, false);
  // A refusal is a plain sentence.
  if (parsed.is_discarded() && answer.status == kRefusedStatus && !answer.text.empty()) {
    while (!answer.text.empty() && answer.text.back() == '\n') answer.text.pop_back();
    // Trailing newlines are gone by now, as main adds its own after the message.
    throw CompanionError(answer.text);
  }
  if (parsed.contains("error") && parsed["error"].is_string())
    throw CompanionError(parsed["error"].get<std::string>());
  if (!parsed.contains("code") || !parsed["code"].is_string())
    throw CompanionError("The program on port " + std::to_string(port) +
                         " didn’t answer like Harmovia Server.");
  ShownCode code;
  code.grouped = parsed["code"];
  // Zero when the answer does not give the minutes.
  code.minutesLeft = parsed.value("minutes", 0);
  // A companion on its own relay: the devices pair through a link that names it.
  try {
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/state";
    request.timeout = 10s;
    // This request carries no secret. It comes second because the link is built from the code, and
    // if it fails or names no relay, pairingLink stays empty and runPair prints the code alone.
    const PageAnswer state = co_await ask(http, std::move(request));
    const json fields = json::parse(state.text, nullptr, false);
    if (fields.is_object() && fields.contains("pairing_relay") &&
        fields["pairing_relay"].is_string())
      code.pairingLink = pairingLink(code.grouped, fields["pairing_relay"].get<std::string>());
  } catch (const std::exception&) {
    // The code is shown all the same.
  }
  co_return code;
}

}  // namespace hv::companion

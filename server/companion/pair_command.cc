/*
 * Gets a pairing code over HTTP from the companion running on this computer. The first request
 * reads the form token from the page's state, the second sends it back in a header to ask for a
 * code, and the answer becomes a `ShownCode`.
 */
#include "server/companion/pair_command.h"

#include <nlohmann/json.hpp>

#include "app/computer/protocol/link_text.h"
#include "server/companion/companion_error.h"

namespace hv::companion {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The page's answer to one request, as JSON (null when it is none).
Task<json> ask(platform::HttpClient& http, platform::HttpRequest request) {
  platform::HttpResponse response = co_await http.send(std::move(request));
  const Bytes body = co_await response.body.readAll(1 << 20);
  // Text that is not JSON comes back as a discarded value and raises nothing here. Reading the
  // token from such a value throws, while `contains` on it returns false.
  co_return json::parse(body, nullptr, false);
}

}  // namespace

Task<ShownCode> askForPairingCode(platform::HttpClient& http, int port) {
  const std::string page = "http://127.0.0.1:" + std::to_string(port);
  json state, answer;
  // Covers both requests and the reading of the token, so a state answer that is not a JSON object
  // is reported like a refused connection.
  try {
    platform::HttpRequest stateRequest;
    stateRequest.url = page + "/api/state";
    stateRequest.timeout = 10s;
    state = co_await ask(http, std::move(stateRequest));
    platform::HttpRequest codeRequest;
    codeRequest.method = "POST";
    codeRequest.url = page + "/api/pairing-code";
    codeRequest.headers = {{"X-Harmovia-Token", state.value("token", "")}};
    codeRequest.body = Bytes();
    // The companion may wait up to 20 s for the relay.
    codeRequest.timeout = 30s;
    answer = co_await ask(http, std::move(codeRequest));
  } catch (const std::exception&) {
    throw CompanionError("Harmovia Server isn’t running on port " + std::to_string(port) +
                         ". Start it first, or name its port with --port.");
  }
  // Checked before the code, so the companion's own sentence reaches the user and not the general
  // one below.
  if (answer.contains("error") && answer["error"].is_string())
    throw CompanionError(answer["error"].get<std::string>());
  if (!answer.contains("code") || !answer["code"].is_string())
    throw CompanionError("The program on port " + std::to_string(port) +
                         " didn’t answer like Harmovia Server.");
  ShownCode code;
  code.grouped = answer["code"];
  // An answer without `minutes` counts as 0.
  code.minutesLeft = answer.value("minutes", 0);
  co_return code;
}

}  // namespace hv::companion

/*
 * Asks a paired computer one question through the relay and lets the answer out only after a chain
 * of checks. The payload is signed, sent under the session, and the reply is then tested for
 * sender, signature and session in that order. A failed check throws, so the caller sees either a
 * verified answer or an exception.
 */
#include "app/computer/signed_exchange.h"

#include "app/async/loop_thread.h"
#include "app/computer/json_members.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kExchangeLimit = 30s;
constexpr const char* kUnexpectedDevice = "An answer came from an unexpected device; ignored.";
constexpr const char* kMismatchedAnswer = "Mismatched answer; ignored.";
constexpr const char* kConnectionRefused = "Connection refused.";

std::string notSignedBy(const std::string& name) {
  return "The answer wasn’t signed by " + name + "; ignored for safety.";
}

}  // namespace

SignedExchange::SignedExchange(RelayClient& relay, RelaySignalling& signalling)
    : _relay(relay), _signalling(signalling) {}

Task<json> SignedExchange::exchange(PairedServer server, std::string session,
                                    nlohmann::ordered_json payload) {
  assertOnLoopThread();
  auto signing = _relay.signPayload(std::move(payload));
  std::string signedPayload = co_await std::move(signing);
  auto asking = _signalling.exchange(server.id, session, std::move(signedPayload), kExchangeLimit,
                                     server.name);
  const json reply = co_await std::move(asking);
  if (textAt(reply, "from") != server.key) throw RelayException(kUnexpectedDevice);
  // With exceptions turned off, text that is not JSON parses to a discarded value; it becomes an
  // empty object here, so the lookups below have an object to read.
  json outer = json::parse(textAt(reply, "payload"), nullptr, false);
  if (!outer.is_object()) outer = json::object();
  const std::string p = textAt(outer, "p");
  // The signature is checked against the text of "p" as it arrived, before parsing, as writing
  // parsed JSON out again could change its bytes.
  if (!_relay.verifyPayload(server.key, p, textAt(outer, "sig")))
    throw RelayException(notSignedBy(server.name));
  const json answer = json::parse(p, nullptr, false);
  // The session is read from inside the signed text, so a properly signed answer to another
  // question is refused too.
  if (!answer.is_object() || textAt(answer, "session") != session)
    throw RelayException(kMismatchedAnswer);
  if (textAt(outer, "type") == "error") {
    auto message = answer.find("message");
    throw RelayException(message != answer.end() && message->is_string()
                             ? message->get<std::string>()
                             : std::string(kConnectionRefused));
  }
  co_return answer;
}

}  // namespace hv

// What the relay does with one request: every check of the envelope, who may do what, and
// the answer. Knows nothing of HTTP beyond the status of its answers.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/crypto.h"
#include "server/relay/relay_store.h"
#include "server/relay/turn_credentials.h"

namespace hv::relay {

/// The answer to one request. `waitForMailOf` is set when a computer asked to wait for
/// mail and none was there: the server may hold the answer up to `waitSeconds` and then
/// answer with `collectMail`.
struct RelayReply {
  int status = 200;
  nlohmann::ordered_json body;
  /// For the diagnostic line of a refusal: the refusal's code and the caller's key, short.
  std::string refusal;
  std::optional<std::string> waitForMailOf;
  int waitSeconds = 0;
};

/// Checks and carries out relay requests over the store. Loop thread only. A failure of
/// the store never leaves an operation as an exception: requests and polls are answered
/// with the "unavailable" refusal (503), and what the server's tick runs logs one line.
class RelayService {
 public:
  static constexpr std::size_t kLargestBody = 64 * 1024;
  static constexpr std::size_t kLargestPayload = 16 * 1024;
  static constexpr std::size_t kMailboxSize = 64;
  static constexpr std::int64_t kClockWindow = 300;
  static constexpr std::int64_t kMessageLife = 60;
  /// How long an unpairing notice waits for a computer that is away.
  static constexpr std::int64_t kNoticeLife = 7 * 24 * 3600;
  static constexpr std::int64_t kPairingLife = 600;
  /// Codes one computer may have open at once: a person pairs a few devices in a row, each
  /// with a new code; a computer asking for more is misbehaving.
  static constexpr std::size_t kMostOpenCodes = 10;
  static constexpr std::int64_t kOnlineWithin = 30;
  static constexpr int kLongestWait = 25;

  RelayService(RelayStore& store, const platform::Crypto& crypto,
               std::function<std::int64_t()> unixSeconds);

  /// `path` as in the signed text ("signal/send"); `body` the request body as received.
  RelayReply handle(std::string_view path, std::string_view body);
  /// The "signal/poll" answer for `key` now: its waiting messages (at most a mailbox's
  /// worth), handed over; the "unavailable" refusal when the store fails.
  RelayReply collectMail(const std::string& key);
  /// Whether mail waits for `key`; also true when the store fails (logged), so that a
  /// poll held for `key` is answered now, with the refusal, rather than held on.
  bool hasMail(const std::string& key);
  /// Drops expired nonces, messages and pairing codes, and computers nobody needs any
  /// more; a failure of the store is logged and the next prune tries again.
  void prune();
  /// From now on "turn/credentials" hands paired callers credentials for these TURN
  /// servers; before, that path is unknown.
  void offerTurn(TurnCredentials turn);
  /// The answer to a request of the wrong method, for an unknown path or too large.
  static RelayReply refusal(int status, std::string_view error);

  /// Called with the recipient's key whenever this service leaves a message.
  std::function<void(const std::string&)> onMail;
  /// Where the lines about store failures outside a request go.
  std::function<void(std::string_view)> log;

  /// The identifier the relay gives a computer: derived from its key, so it never changes.
  std::string computerIdOf(const std::string& key) const;

 private:
  struct Caller;
  nlohmann::ordered_json pairOpen(const Caller& caller);
  nlohmann::ordered_json pairClaim(const Caller& caller);
  nlohmann::ordered_json unpair(const Caller& caller);
  nlohmann::ordered_json serverStatus(const Caller& caller);
  nlohmann::ordered_json signalSend(const Caller& caller);
  nlohmann::ordered_json turnCredentials(const Caller& caller);
  /// The poll's answer; raises `DatabaseError`.
  RelayReply mailFor(const std::string& key);
  /// Leaves a message unless the recipient's mailbox is full; the caller then calls
  /// `announce` (after its transaction, if any, is committed).
  bool post(const std::string& recipient, const MailMessage& message, std::int64_t expires,
            std::int64_t now);
  void announce(const std::string& recipient);

  RelayStore& _store;
  const platform::Crypto& _crypto;
  std::function<std::int64_t()> _unixSeconds;
  std::optional<TurnCredentials> _turn;
};

}  // namespace hv::relay

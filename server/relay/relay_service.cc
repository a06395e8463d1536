/*
 * Takes signed requests from apps and computers, pairs the two and carries messages between them
 * through mailboxes in the store. `handle` checks the envelope, wraps its sender in a `Caller` and
 * passes that to one method per path; those methods report a refusal by throwing `Refused`, which
 * `handle` turns into an answer. Messages go in through `post` and out through `mailFor`, while
 * `announce` wakes a poll held in this process. State that must last is in the store, so several
 * processes can share it.
 */
#include "server/relay/relay_service.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/request_envelope.h"

namespace hv::relay {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Each refusal: its status and the one sentence a user may see.
struct RefusalKind {
  int status;
  const char* message;
};

// Maps the codes thrown as `Refused` or passed to `refusal` to what the client gets. A code
// without an entry here still works, but with the caller's status and the bare message "Refused.".
const std::map<std::string_view, RefusalKind, std::less<>>& refusalKinds() {
  static const std::map<std::string_view, RefusalKind, std::less<>> kinds = {
      {"malformed", {400, "The relay couldn’t read that request."}},
      {"bad_signature", {401, "The request’s signature didn’t check out."}},
      {"stale_time",
       {401,
        "This device’s clock is more than five minutes off. Set the right time and try again."}},
      {"replay", {409, "That request was already received."}},
      {"not_allowed", {403, "That isn’t allowed for this device."}},
      {"not_paired", {403, "That computer is no longer paired with this device."}},
      {"unknown_path", {404, "The relay has no such request."}},
      {"unknown_code",
       {404,
        "That code isn’t waiting to be paired. Make a new code on your computer and try again."}},
      {"code_in_use", {409, "That code was already used. Make a new code."}},
      {"too_many_codes",
       {429, "This computer has opened too many pairing codes. Try again in ten minutes."}},
      {"too_large", {413, "That request is too large for the relay."}},
      {"length_required", {411, "The relay needs to know a request’s length before it arrives."}},
      {"mailbox_full",
       {429, "Too many messages are waiting for that device. Try again in a minute."}},
      {"wrong_method", {405, "The relay answers POST requests only."}},
      {"unavailable", {503, "The relay can’t reach its store right now. Try again shortly."}},
  };
  return kinds;
}

// Ends a request with an error code. It is caught in `handle` alone, so the helpers and path
// methods that throw it must run inside that call.
class Refused : public std::exception {
 public:
  explicit Refused(std::string_view code) : error(code) {}
  const char* what() const noexcept override { return error.c_str(); }
  std::string error;
};

// Refuses a missing member and one of another type alike, and a body that is no object too, since
// `find` then finds nothing. The reference points into `body`.
const json& member(const json& body, const char* name, json::value_t type) {
  auto it = body.find(name);
  if (it == body.end() || it->type() != type) throw Refused("malformed");
  return *it;
}

// `longest` counts bytes, not characters: "é" takes two in UTF-8. An empty string is refused as
// well, so a member that may be empty has to be read with `member`.
std::string text(const json& body, const char* name, std::size_t longest) {
  std::string value = member(body, name, json::value_t::string).get<std::string>();
  if (value.empty() || value.size() > longest) throw Refused("malformed");
  return value;
}

// Upper case does not pass, so one value cannot arrive in two spellings.
bool isLowerHex(std::string_view text, std::size_t size) {
  return text.size() == size && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string shortKey(std::string_view key) {
  return std::string(key.substr(0, 8)) + "…";
}

}  // namespace

// The sender of one request that passed the checks in `handle`, alive for that call. `now` is read
// once per request, so all its checks and expiry times agree.
struct RelayService::Caller {
  std::string key;
  json body;
  std::int64_t now;
  RelayStore& store;
  /// Filled by the first `computer()`.
  mutable std::optional<std::optional<Computer>> foundComputer{};

  /// The caller as a computer, when it is one; looked up only by the requests that ask.
  const std::optional<Computer>& computer() const {
    // The outer optional says whether the store was asked, the inner one whether it knew the key.
    // A caller that is no computer is thus remembered too and not looked up again.
    if (!foundComputer) foundComputer = store.computerByKey(key);
    return *foundComputer;
  }
};

RelayService::RelayService(RelayStore& store, const platform::Crypto& crypto,
                           std::function<std::int64_t()> unixSeconds)
    : log(printDiagnostic), _store(store), _crypto(crypto), _unixSeconds(std::move(unixSeconds)) {}

// The table's status wins over the one passed: `refusal(400, "replay")` answers 409. `body` is
// what the client reads; `reply.refusal` is for the log, so callers may add details to it that the
// client does not see.
RelayReply RelayService::refusal(int status, std::string_view error) {
  auto kind = refusalKinds().find(error);
  RelayReply reply;
  reply.status = kind != refusalKinds().end() ? kind->second.status : status;
  reply.body["ok"] = false;
  reply.body["message"] = kind != refusalKinds().end() ? kind->second.message : "Refused.";
  reply.body["error"] = error;
  reply.refusal = std::string(error);
  return reply;
}

// Until this is called, "turn/credentials" is refused as an unknown path.
void RelayService::offerTurn(TurnCredentials turn) {
  assertOnLoopThread();
  _turn.emplace(std::move(turn));
}

// The id follows from the key alone, so a computer has the same one at every pairing and no lookup
// is needed to find it. The first 12 bytes of the digest are 96 bits, which make 16 base64
// characters without padding.
std::string RelayService::computerIdOf(const std::string& key) const {
  const auto digest = _crypto.sha256(link::bytesOf(std::string(link::kProtocolTag) + "/id/" + key));
  return link::toBase64Url(Bytes(digest.begin(), digest.begin() + 12));
}

// The checks run from cheap to costly, and the store is not touched before the signature holds.
// Exceptions other than the two caught below pass on to the caller.
RelayReply RelayService::handle(std::string_view path, std::string_view body) {
  assertOnLoopThread();
  std::string key;
  try {
    // The last branch of the dispatch below takes whatever is left as "signal/poll": a path added
    // here needs a branch of its own, or it is served as a poll.
    static const std::string_view kPaths[] = {"pair/open",     "pair/claim",  "unpair",
                                              "server/status", "signal/send", "signal/poll"};
    const bool turnPath = _turn && path == "turn/credentials";
    if (!turnPath && std::find(std::begin(kPaths), std::end(kPaths), path) == std::end(kPaths))
      throw Refused("unknown_path");
    if (body.size() > kLargestBody) throw Refused("too_large");
    link::ReceivedEnvelope received;
    try {
      received = link::receiveEnvelope(body);
    } catch (const link::MalformedEnvelope&) {
      throw Refused("malformed");
    }
    const link::RequestEnvelope& envelope = received.envelope;
    // Kept outside the try block so the log can name the sender of a refused request. Up to the
    // signature check it is merely what the envelope claims.
    key = envelope.key;
    const std::int64_t now = _unixSeconds();
    // Checked before the signature, which costs more; a stale time says nothing secret.
    if (envelope.time < now - kClockWindow || envelope.time > now + kClockWindow)
      throw Refused("stale_time");
    // This comes before the nonce is stored, so a request with a bad signature cannot use up a
    // nonce of the key it names.
    if (!link::signatureHolds(_crypto, envelope, path)) throw Refused("bad_signature");
    // Kept until the envelope's time can no longer pass the clock check.
    if (!_store.rememberNonce(envelope.key, envelope.nonce, envelope.time + kClockWindow + 1))
      throw Refused("replay");

    Caller caller{envelope.key, std::move(received.body), now, _store};
    RelayReply reply;
    if (path == "pair/open") {
      reply.body = pairOpen(caller);
    } else if (path == "pair/claim") {
      reply.body = pairClaim(caller);
    } else if (path == "unpair") {
      reply.body = unpair(caller);
    } else if (path == "server/status") {
      reply.body = serverStatus(caller);
    } else if (path == "signal/send") {
      reply.body = signalSend(caller);
    } else if (turnPath) {
      reply.body = turnCredentials(caller);
    } else {
      // A wait that is missing or no number means 0, and fractions are cut: 2.9 gives 2, -5 gives
      // 0 and 1e300 gives `kLongestWait`.
      auto wait = caller.body.find("wait");
      const int seconds =
          wait != caller.body.end() && wait->is_number()
              // Read as a double: any JSON number, however large, clamps safely.
              ? static_cast<int>(std::clamp(wait->get<double>(), 0.0, double{kLongestWait}))
              : 0;
      reply = mailFor(key);
      // Only a computer waits: an idle one then costs one request per wait.
      if (seconds > 0 && reply.body["messages"].empty() && caller.computer()) {
        // Tells `RelayRequests` to hold the request instead of sending this empty reply; the
        // answer is built later by `collectMail`.
        reply.waitForMailOf = key;
        reply.waitSeconds = seconds;
      }
    }
    return reply;
  } catch (const Refused& refused) {
    RelayReply reply = refusal(400, refused.error);
    if (!key.empty()) reply.refusal += " from " + shortKey(key);
    return reply;
  } catch (const DatabaseError& error) {
    RelayReply reply = refusal(503, "unavailable");
    // The store's own words go to the log; the client gets the general sentence.
    reply.refusal += std::string(": ") + error.what();
    return reply;
  }
}

// Answers a held poll when mail came, its wait ended or a newer poll replaced it. The envelope was
// checked when the poll arrived, so the key is enough here. A failing store becomes a 503 rather
// than an exception, so the poll still gets its answer.
RelayReply RelayService::collectMail(const std::string& key) {
  assertOnLoopThread();
  try {
    return mailFor(key);
  } catch (const DatabaseError& error) {
    RelayReply reply = refusal(503, "unavailable");
    reply.refusal += std::string(": ") + error.what();
    return reply;
  }
}

RelayReply RelayService::mailFor(const std::string& key) {
  const std::int64_t now = _unixSeconds();
  // Polling is what counts as being seen, and `serverStatus` works from this time. A held poll
  // passes here twice, when it arrives and when it is answered.
  _store.markSeen(key, now);
  RelayReply reply;
  reply.body["ok"] = true;
  reply.body["messages"] = ordered_json::array();
  // The same bound that `post` sets for a mailbox, so one poll has room for a full one.
  for (auto& message : _store.take(key, kMailboxSize, now)) {
    ordered_json item;
    item["session"] = std::move(message.session);
    item["from"] = std::move(message.from);
    item["payload"] = std::move(message.payload);
    reply.body["messages"].push_back(std::move(item));
  }
  return reply;
}

bool RelayService::hasMail(const std::string& key) {
  assertOnLoopThread();
  try {
    return _store.hasMail(key, _unixSeconds());
  } catch (const DatabaseError& error) {
    if (log) log(std::string("The relay store failed looking for mail: ") + error.what());
    // Claiming mail wakes the held poll, and `collectMail` then answers it with the store's
    // failure if that lasts, rather than leaving the client waiting.
    return true;
  }
}

void RelayService::prune() {
  assertOnLoopThread();
  const std::int64_t now = _unixSeconds();
  try {
    // An unpaired computer away for longer than a code lives is let go.
    _store.prune(now, now - kPairingLife);
  } catch (const DatabaseError& error) {
    // Logged and dropped: the next round of pruning tries again.
    if (log) log(std::string("The relay store failed pruning: ") + error.what());
  }
}

// Registers the calling computer and opens a code for it. `lookup` names the code, and whoever
// sends the same `lookup` to `pairClaim` claims it.
ordered_json RelayService::pairOpen(const Caller& caller) {
  const std::string lookup = text(caller.body, "lookup", 64);
  if (!isLowerHex(lookup, 64)) throw Refused("malformed");
  const std::string name = text(caller.body, "server_name", 256);
  // 44 characters are what 32 bytes take in padded base64: eleven groups of four.
  const std::string mac = text(caller.body, "server_mac", 44);
  if (!link::fixedFromBase64<32>(mac)) throw Refused("malformed");
  Computer computer{computerIdOf(caller.key), caller.key, name, 0};
  // A known computer keeps the time it was last seen. A new one starts with 0, which
  // `serverStatus` reports as never seen.
  if (const auto& known = caller.computer()) computer.lastSeen = known->lastSeen;
  // Saved before the code is opened, because the code refers to the computer by its id and
  // `pairClaim` looks it up by that.
  _store.saveComputer(computer);
  const PairingOpening opening = _store.openPairing(
      lookup, {computer.id, mac, caller.now + kPairingLife}, kMostOpenCodes, caller.now);
  if (opening.outcome == PairingOpening::Outcome::inUse) throw Refused("code_in_use");
  if (opening.outcome == PairingOpening::Outcome::tooMany) throw Refused("too_many_codes");
  ordered_json answer;
  answer["ok"] = true;
  answer["server_id"] = computer.id;
  // Counted from the expiry the store reports: if that is 1600 and now is 1000, the answer is 600
  // seconds.
  answer["expires_in"] = opening.expires - caller.now;
  return answer;
}

ordered_json RelayService::pairClaim(const Caller& caller) {
  const std::string lookup = text(caller.body, "lookup", 64);
  const std::string name = text(caller.body, "app_name", 256);
  const std::string mac = text(caller.body, "app_mac", 44);
  // Claimed, paired and told to the computer, or (a full mailbox, a failing store) none
  // of these: the code can then still be claimed.
  auto transaction = _store.transaction();
  auto pending = _store.claimPairing(lookup, caller.now);
  if (!pending) throw Refused("unknown_code");
  auto computer = _store.computerById(pending->computerId);
  // A computer claiming its own code gets the same answer as for a code that does not exist.
  // Throwing here leaves the transaction uncommitted.
  if (!computer || computer->key == caller.key) throw Refused("unknown_code");
  _store.pair(caller.key, computer->id);
  // The computer learns who claimed its code; the notice lives as long as the code would.
  ordered_json notice;
  notice["type"] = "pair";
  notice["app_name"] = name;
  notice["app_mac"] = mac;
  // The later of the two times: a code claimed in its last second still leaves the notice
  // `kMessageLife` to be fetched.
  if (!post(computer->key, {"pair", caller.key, notice.dump()},
            std::max(pending->expires, caller.now + kMessageLife), caller.now))
    throw Refused("mailbox_full");
  transaction.commit();
  // After the commit, since announcing can take the mail and answer a held poll at once. Done
  // earlier, the computer could hear of a pairing that is then rolled back.
  announce(computer->key);
  ordered_json answer;
  answer["ok"] = true;
  answer["server_key"] = computer->key;
  answer["server_name"] = computer->name;
  answer["server_id"] = computer->id;
  // The relay just carries the macs across: this one from `pairOpen` to the app, the app's own in
  // the notice to the computer.
  answer["server_mac"] = pending->mac;
  return answer;
}

// Serves both sides: an app names the computer in `server_id`, a computer names the app in
// `app_key`. A pairing that is already gone is no error; the answer is then ok with `removed`
// false.
ordered_json RelayService::unpair(const Caller& caller) {
  bool removed = false;
  if (caller.body.contains("server_id")) {
    const std::string computerId = text(caller.body, "server_id", 64);
    auto transaction = _store.transaction();
    removed = _store.unpair(caller.key, computerId);
    // The computer forgets the app too, so its own list of devices stays true. An app
    // that is refused does not ask again, so the pairing goes even when the computer's
    // mailbox is full and the notice cannot wait there.
    auto computer = removed ? _store.computerById(computerId) : std::nullopt;
    // False when nothing was removed or the mailbox is full. Unlike in `pairClaim`, that does not
    // stop the commit.
    const bool told =
        computer && post(computer->key, {"unpair", caller.key, R"({"type":"unpair"})"},
                         caller.now + kNoticeLife, caller.now);
    transaction.commit();
    if (told) announce(computer->key);
  } else {
    if (!caller.computer()) throw Refused("not_allowed");
    // The computer's id comes from its own key, not from the body, so it can remove no pairings
    // but its own.
    removed = _store.unpair(text(caller.body, "app_key", 44), caller.computer()->id);
  }
  ordered_json answer;
  answer["ok"] = true;
  answer["removed"] = removed;
  return answer;
}

ordered_json RelayService::serverStatus(const Caller& caller) {
  const json& ids = member(caller.body, "server_ids", json::value_t::array);
  ordered_json servers = ordered_json::object();
  for (const auto& id : ids) {
    // One id that is not a string refuses the whole request; an id listed twice simply writes the
    // same entry again.
    if (!id.is_string()) throw Refused("malformed");
    ordered_json entry;
    const std::string computerId = id.get<std::string>();
    auto computer = _store.pairedComputer(caller.key, computerId);
    // A computer not paired with the caller looks the same whether it exists or not.
    entry["paired"] = computer.has_value();
    const bool seen = computer && computer->lastSeen > 0;
    // `lastSeen` may lie ahead of `now` when another process with a faster clock wrote it: seen at
    // 1003 and asked at 1000 gives 0, not -3.
    const std::int64_t ago = seen ? std::max<std::int64_t>(0, caller.now - computer->lastSeen) : 0;
    // A computer waiting in a held poll is not marked again until the poll is answered, so
    // `kOnlineWithin` has to be longer than `kLongestWait` for it to stay online.
    entry["online"] = seen && ago <= kOnlineWithin;
    // Null means never seen or not paired, while 0 means seen this very second.
    entry["last_seen_ago"] = seen ? ordered_json(ago) : ordered_json(nullptr);
    servers[computerId] = std::move(entry);
  }
  ordered_json answer;
  answer["ok"] = true;
  answer["servers"] = std::move(servers);
  return answer;
}

ordered_json RelayService::signalSend(const Caller& caller) {
  const std::string session = text(caller.body, "session", 128);
  // Read with `member` because a payload may be empty, and so that one over the limit is refused
  // as "too_large" instead of "malformed".
  const std::string payload = member(caller.body, "payload", json::value_t::string);
  if (payload.size() > kLargestPayload) throw Refused("too_large");
  std::string recipient;
  // The member present decides the direction; with both in the body, `to_server` wins.
  if (caller.body.contains("to_server")) {
    const std::string id = text(caller.body, "to_server", 64);
    auto computer = _store.pairedComputer(caller.key, id);
    if (!computer) throw Refused("not_paired");
    recipient = computer->key;
  } else {
    // A computer answers only apps paired with it.
    recipient = text(caller.body, "to_app", 44);
    // The first test also guards the second, which reads the computer's id.
    if (!caller.computer() || !_store.isPaired(recipient, caller.computer()->id))
      throw Refused("not_paired");
  }
  // The sender given to the recipient is the key that signed the request, not something the body
  // says.
  if (!post(recipient, {session, caller.key, payload}, caller.now + kMessageLife, caller.now))
    throw Refused("mailbox_full");
  announce(recipient);
  ordered_json answer;
  answer["ok"] = true;
  return answer;
}

ordered_json RelayService::turnCredentials(const Caller& caller) {
  // A TURN server carries anyone's traffic: only the two sides of a pairing may use it.
  const std::string id = computerIdOf(caller.key);
  // Asks for both roles at once: the caller's key as an app and the id made from it as a computer.
  if (!_store.hasPairing(caller.key, id)) throw Refused("not_allowed");
  ordered_json answer;
  answer["ok"] = true;
  // `_turn` is set here, because `handle` takes this path only when it is. The issued fields are
  // merged in beside `ok`.
  answer.update(_turn->issue(id, caller.now));
  return answer;
}

// False means the mailbox is full, and each caller decides what follows. It does not wake anyone:
// callers announce separately, once any transaction is committed.
bool RelayService::post(const std::string& recipient, const MailMessage& message,
                        std::int64_t expires, std::int64_t now) {
  return _store.post(recipient, message, expires, kMailboxSize, now);
}

// Reaches just the polls held in this process; those in others find the mail on their next tick.
// With no listener set, the mail waits for the next poll.
void RelayService::announce(const std::string& recipient) {
  if (onMail) onMail(recipient);
}

}  // namespace hv::relay

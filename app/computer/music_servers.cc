#include "app/computer/music_servers.h"

#include <glib.h>

#include <cmath>
#include <limits>

#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/computer/device_name.h"
#include "app/computer/json_members.h"
#include "app/computer/poster/pairing_link.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/library/library.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPollPeriod = 800ms;
// A computer that is online answers within tens of milliseconds of the message reaching its
// mailbox, so a new wait polls at once and then widens its gaps up to the period: an answer
// that took d is heard by 2d + 100 ms, and never more than one period after it came.
constexpr Duration kFirstPollGaps[] = {100ms, 200ms, 400ms};
constexpr auto kTestLimit = 20s;
constexpr std::size_t kLongestName = 60;

std::string notACode() {
  return "That isn’t a Harmovia code. It looks like " + std::string(MusicServers::kSampleCode) +
         ".";
}
constexpr const char* kRelayTooOld =
    "Your relay needs updating for this kind of pairing: upload the new relay files to your "
    "website.";
constexpr const char* kIdentityMismatch =
    "The computer’s identity didn’t match this code, so pairing was cancelled for safety. Make a "
    "new code and try again.";
constexpr const char* kUnexpectedAnswer = "Unexpected answer; ignored.";
constexpr auto kExchangeLimit = 30s;
constexpr auto kRecentError = 20s;
constexpr const char* kUnexpectedDevice = "An answer came from an unexpected device; ignored.";
constexpr const char* kMismatchedAnswer = "Mismatched answer; ignored.";
constexpr const char* kConnectionRefused = "Connection refused.";
constexpr const char* kNoDirectConnections = "This build can’t connect to computers directly.";
std::string noAnswerFrom(const std::string& name) {
  return name + " didn’t answer. Is the computer on and Harmovia Server running?";
}

bool isCodeSpace(gunichar c) {
  return g_unichar_isspace(c) || c == 0xFEFF;
}

std::string trimmed(std::string_view text) {
  const char* start = text.data();
  const char* end = text.data() + text.size();
  while (start < end && isCodeSpace(g_utf8_get_char(start))) start = g_utf8_next_char(start);
  while (end > start) {
    const char* last = g_utf8_find_prev_char(start, end);
    if (!last || !isCodeSpace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(start, end);
}

// The "code" of a pairing link, or none when the text is no URL or has none.
std::optional<std::string> codeOfLink(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> code;
  if (const char* query = g_uri_get_query(uri)) {
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (params) {
      const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "code"));
      if (value && *value) code = value;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(uri);
  return code;
}

}  // namespace

MusicServers::MusicServers(Collaborators c)
    : _preferences(c.preferences),
      _crypto(c.crypto),
      _now(std::move(c.now)),
      _unixSeconds(c.unixSeconds),
      _peers(c.peers),
      _playLog(std::move(c.playLog)),
      _relay(c.preferences, c.secrets, c.http, c.crypto, std::move(c.relayUrl),
             std::move(c.unixSeconds), std::move(c.deviceKeyFile)),
      _ice(
          std::move(c.stunServers),
          [this] { return _relay.call("turn/credentials", nlohmann::ordered_json::object()); },
          _unixSeconds, "the app") {
  _load();
}

void MusicServers::_load() {
  const auto stored = _preferences.getString(kServersKey);
  if (!stored) return;
  if (auto earlier = _preferences.getString(kSetAsideKey)) {
    json kept = json::parse(*earlier, nullptr, false);
    if (kept.is_array()) _setAside = std::move(kept);
  }
  const json list = json::parse(*stored, nullptr, false);
  if (!list.is_array()) {
    printDiagnostic(std::string("Set aside the stored \"") + kServersKey +
                    "\": it is not a JSON list");
    _setAside.push_back(*stored);
    _setAsideUnsaved = true;
    return;
  }
  std::size_t place = 0;
  for (const auto& entry : list) {
    ++place;
    // One damaged entry costs that computer only, never the others.
    auto server = PairedServer::fromJson(entry, _now());
    if (server) {
      _servers.push_back(std::move(*server));
      continue;
    }
    printDiagnostic("Set aside stored computer " + std::to_string(place) + " of \"" + kServersKey +
                    "\": it does not hold an id, key and name as text");
    _setAside.push_back(entry);
    _setAsideUnsaved = true;
  }
}

std::string MusicServers::forgottenDevice(const std::string& name) {
  return "The relay no longer knows this device, as its key was lost. Remove " + name +
         " and pair it again.";
}

std::string MusicServers::syncFailed(const std::string& name) {
  return "Couldn’t bring " + name + "’s songs into your library.";
}

MusicServers::~MusicServers() {
  // The connections' running work waits on this registry (its signalling waits): end it
  // while everything it touches is still here.
  for (auto& [id, link] : _connections) link->abandon();
}

std::optional<PairedServer> MusicServers::serverById(const std::string& id) const {
  for (const auto& server : _servers)
    if (server.id == id) return server;
  return std::nullopt;
}

std::optional<std::string> MusicServers::normalizePairCode(std::string_view text) {
  std::string candidate = trimmed(text);
  if (auto fromLink = codeOfLink(candidate)) candidate = std::move(*fromLink);
  std::string code;
  for (const char* at = candidate.c_str(); *at; at = g_utf8_next_char(at)) {
    gunichar c = g_utf8_get_char_validated(at, -1);
    if (c == gunichar(-1) || c == gunichar(-2)) return std::nullopt;
    if (c == '-' || g_unichar_isspace(c)) continue;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    if (c > 0x7F || link::kPairCodeAlphabet.find(char(c)) == std::string_view::npos)
      return std::nullopt;
    code += char(c);
  }
  if (code.size() != link::kPairCodeLength) return std::nullopt;
  return code;
}

std::string MusicServers::cleanDeviceName(std::string_view text) {
  const platform::GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  std::string kept;
  for (const char* at = valid.get(); *at; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (c <= 0x1F || c == 0x7F) continue;
    kept.append(at, static_cast<const char*>(g_utf8_next_char(at)));
  }
  std::string name = trimmed(kept);
  if (g_utf8_strlen(name.c_str(), -1) > glong(kLongestName)) {
    const char* cut = g_utf8_offset_to_pointer(name.c_str(), kLongestName);
    name = trimmed(std::string_view(name.c_str(), cut - name.c_str()));
  }
  return name;
}

Task<PairedServer> MusicServers::pairWithCode(std::string typed, std::string deviceName) {
  const auto code = normalizePairCode(typed);
  if (!code) throw RelayException(notACode());
  std::string name = cleanDeviceName(deviceName);
  // A name of only spaces or controls is no name: the computer lists this device by its own.
  if (name.empty()) name = cleanDeviceName(defaultDeviceName());
  const auto linkRelay = relayOfPairingLink(trimmed(typed));
  if (linkRelay && !acceptableRelay(*linkRelay)) throw RelayException(kRelayNotAccepted);

  if (!linkRelay) co_return co_await _pairWith(*code, name);
  // The link's relay is the one from now on, but only once pairing there worked.
  const auto before = _preferences.get(RelayClient::kRelayUrlKey);
  co_await _preferences.set(RelayClient::kRelayUrlKey, *linkRelay);
  _ice.forgetTurn();
  std::exception_ptr failure;
  try {
    co_return co_await _pairWith(*code, name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (before)
    co_await _preferences.set(RelayClient::kRelayUrlKey, *before);
  else
    co_await _preferences.remove(RelayClient::kRelayUrlKey);
  std::rethrow_exception(failure);
}

Task<PairedServer> MusicServers::_pairWith(std::string code, std::string name) {
  const json answer = co_await _claim(code, name);
  const std::string serverKey = textAt(answer, "server_key");
  const std::string serverName = textAt(answer, "server_name");
  const std::string serverId = textAt(answer, "server_id");
  const auto macKey = link::pairMacKey(_crypto, code);
  if (link::serverMac(_crypto, macKey, serverKey, serverName) != textAt(answer, "server_mac")) {
    // Someone else answered for this code: take back what the relay recorded.
    try {
      auto unpair = _relay.call("unpair", {{"server_id", serverId}});
      co_await std::move(unpair);
    } catch (const std::exception& failure) {
      printDiagnostic(std::string("Unpair on relay failed: ") + failure.what());
    }
    throw RelayException(kIdentityMismatch);
  }
  PairedServer server{serverId, serverKey, serverName, _now()};
  co_await _add(server);
  _work.spawn(syncLibrary(server), "first sync of a computer");
  co_return server;
}

Task<json> MusicServers::_claim(const std::string& code, const std::string& name) {
  const std::string appKey = co_await _relay.publicKey();
  const auto macKey = link::pairMacKey(_crypto, code);
  nlohmann::ordered_json body = {{"lookup", link::pairLookup(_crypto, code)},
                                 {"app_name", name},
                                 {"app_mac", link::appMac(_crypto, macKey, appKey, name)}};
  try {
    auto claim = _relay.call("pair/claim", std::move(body));
    co_return co_await std::move(claim);
  } catch (const RelayException& failure) {
    // A relay from before this kind of pairing has no such path and answers a bare 404.
    if (failure.status == 404 && failure.error.empty()) throw RelayException(kRelayTooOld);
    throw;
  }
}

Task<void> MusicServers::_add(PairedServer server) {
  _dropFromList(server.id);
  _pairedThisRun.insert(server.id);
  _statuses[server.id] = ServerStatus::onlineStart();
  _servers.push_back(std::move(server));
  co_await _save();
  notifyListeners();
}

void MusicServers::_dropFromList(const std::string& id) {
  std::erase_if(_servers, [&](const PairedServer& server) { return server.id == id; });
  _statuses.erase(id);
}

Task<void> MusicServers::_save() {
  if (_setAsideUnsaved) {
    // Before the list is written over: what could not be read stays somewhere.
    _setAsideUnsaved = false;
    co_await _preferences.set(kSetAsideKey,
                              _setAside.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  json list = json::array();
  for (const auto& server : _servers) list.push_back(json(server.toJson()));
  co_await _preferences.set(kServersKey, list.dump(-1, ' ', false, json::error_handler_t::replace));
}

Task<void> MusicServers::remove(PairedServer server) {
  _dropFromList(server.id);
  if (auto found = _connections.find(server.id); found != _connections.end()) {
    const auto connection = std::move(found->second);
    _connections.erase(found);
    // For good: a sync or a song still holding it must not reconnect to this computer.
    connection->abandon();
  }
  const std::string source = std::string(kSourcePrefix) + server.id;
  if (_library) co_await _library->removeWebSource(source);
  co_await _preferences.remove(std::string(kLibraryVersionPrefix) + server.id);
  co_await _save();
  notifyListeners();
  try {
    auto unpair = _relay.call("unpair", {{"server_id", server.id}});
    co_await std::move(unpair);
  } catch (const std::exception& failure) {
    printDiagnostic(std::string("Unpair on relay failed: ") + failure.what());
  }
}

Task<void> MusicServers::refreshStatus() {
  if (_servers.empty()) co_return;
  try {
    json ids = json::array();
    for (const auto& server : _servers) ids.push_back(server.id);
    auto asking = _relay.call("server/status", {{"server_ids", ids}});
    const json answer = co_await std::move(asking);
    const auto before = _servers.size();
    _applyStatusAnswer(answer);
    if (_servers.size() != before) {
      co_await _save();
      co_await _dropRemovedSources();
    }
    notifyListeners();
  } catch (const std::exception& failure) {
    printDiagnostic(std::string("Server status check failed: ") + failure.what());
  }
}

void MusicServers::_applyStatusAnswer(const json& answer) {
  static const json kNone = json::object();
  auto found = answer.find("servers");
  const json& entries = found != answer.end() && found->is_object() ? *found : kNone;
  // The list as it is now, not as it was when the question went out: pairings and removals
  // made meanwhile stand.
  for (const auto& server : servers()) {
    auto entry = entries.find(server.id);
    if (entry == entries.end() || !entry->is_object()) continue;
    if (auto paired = entry->find("paired"); paired != entry->end() && *paired == false) {
      if (_relay.madeNewKey() && !_pairedThisRun.contains(server.id)) {
        // The relay cannot know this device under a key made in this run: the pairing is
        // not gone, this device's identity is. Forgetting the computer would hide that.
        const auto old = _statuses.find(server.id);
        if (old == _statuses.end() || old->second.error != forgottenDevice(server.name))
          printDiagnostic(
              "Server status check: the relay doesn’t know this device’s key, which "
              "was made anew in this run; kept " +
              server.name + " (" + server.id + ") for the user to pair again");
        _statuses[server.id] =
            (old == _statuses.end() ? ServerStatus::offlineStart() : old->second)
                .copyWith({.online = false, .error = forgottenDevice(server.name)});
        continue;
      }
      _dropFromList(server.id);
      continue;
    }
    const auto old = _statuses.find(server.id);
    const ServerStatus* previous = old == _statuses.end() ? nullptr : &old->second;
    auto online = entry->find("online");
    _statuses[server.id] = ServerStatus{
        .online = online != entry->end() && *online == true,
        .lastSeenAgo = wholeNumberAt(*entry, "last_seen_ago"),
        .songs = previous ? previous->songs : std::nullopt,
        .syncing = previous && previous->syncing,
        .error = previous ? previous->error : std::nullopt,
        .relayed = previous && previous->relayed,
    };
  }
}

Task<void> MusicServers::_dropRemovedSources() {
  if (!_library) co_return;
  std::vector<std::string> removed;
  for (const auto& source : _library->webSources()) {
    if (!source.starts_with(kSourcePrefix)) continue;
    if (!serverById(source.substr(kSourcePrefix.size()))) removed.push_back(source);
  }
  for (auto& source : removed) co_await _library->removeWebSource(std::move(source));
}

Task<std::int64_t> MusicServers::testConnection(PairedServer server) {
  const std::string session = newSession();
  auto send = _relay.call(
      "signal/send",
      {{"to_server", server.id}, {"session", session}, {"payload", json{{"type", "ping"}}.dump()}});
  co_await std::move(send);
  const json reply = co_await _waitFor(session, kTestLimit, server.name);
  if (textAt(reply, "from") != server.key) throw RelayException(kUnexpectedAnswer);
  const json payload = json::parse(textAt(reply, "payload"), nullptr, false);
  if (!payload.is_object()) throw RelayException(kUnexpectedAnswer);
  const std::int64_t songs = wholeNumberAt(payload, "songs").value_or(0);
  const auto old = _statuses.find(server.id);
  const ServerStatus base = old == _statuses.end() ? ServerStatus::onlineStart() : old->second;
  _statuses[server.id] = base.copyWith({.online = true, .songs = songs});
  notifyListeners();
  co_return songs;
}

std::shared_ptr<PcConnection> MusicServers::connection(const PairedServer& server) {
  auto& kept = _connections[server.id];
  if (!kept) kept = std::make_shared<PcConnection>(static_cast<Registry&>(*this), server);
  return kept;
}

Task<json> MusicServers::exchangeSigned(PairedServer server, std::string session,
                                        nlohmann::ordered_json payload) {
  auto signing = _relay.signPayload(std::move(payload));
  const std::string signedPayload = co_await std::move(signing);
  auto sending = _relay.call(
      "signal/send", {{"to_server", server.id}, {"session", session}, {"payload", signedPayload}});
  co_await std::move(sending);
  const json reply = co_await _waitFor(session, kExchangeLimit, server.name);
  if (textAt(reply, "from") != server.key) throw RelayException(kUnexpectedDevice);
  json outer = json::parse(textAt(reply, "payload"), nullptr, false);
  if (!outer.is_object()) outer = json::object();
  const std::string p = textAt(outer, "p");
  if (!_relay.verifyPayload(server.key, p, textAt(outer, "sig")))
    throw RelayException("The answer wasn’t signed by " + server.name + "; ignored for safety.");
  const json answer = json::parse(p, nullptr, false);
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

Task<std::unique_ptr<platform::PeerConnection>> MusicServers::createPeer() {
  if (!_peers) throw RelayException(kNoDirectConnections);
  auto choosing = _ice.next();
  const platform::IceServers servers = co_await std::move(choosing);
  co_return _peers->create(servers);
}

void MusicServers::connectedThrough(const PairedServer& server, platform::ConnectedPath path) {
  const auto old = _statuses.find(server.id);
  _setStatus(server.id, ServerStatus::onlineStart(),
             {.progress = old == _statuses.end() ? std::nullopt : old->second.progress,
              .relayed = path == platform::ConnectedPath::relayed});
  notifyListeners();
}

void MusicServers::recordComputerError(std::string message) {
  _recentComputerError.emplace(currentScheduler().now(), std::move(message));
}

std::optional<std::string> MusicServers::recentPcServerError() const {
  if (!_recentComputerError) return std::nullopt;
  if (currentScheduler().now() - _recentComputerError->first > kRecentError) return std::nullopt;
  return _recentComputerError->second;
}

std::string MusicServers::newSession() const {
  return link::toBase64Url(_crypto.randomBytes(15));
}

Task<json> MusicServers::_waitFor(std::string session, Duration limit, std::string name) {
  Completer<json> reply;
  _waiters.insert_or_assign(session, reply);
  _pollGapsUsed = 0;
  _poll();
  // However the wait ends (answer, time-out, the caller giving up), the session stops
  // waiting; an answer that comes later is dropped by the poll.
  struct Unregister {
    std::map<std::string, Completer<json>>& waiters;
    const std::string& session;
    ~Unregister() { waiters.erase(session); }
  } unregister{_waiters, session};
  auto waiting = [](Completer<json> done) -> Task<json> { co_return co_await done; }(reply);
  try {
    co_return co_await withTimeout(std::move(waiting), limit);
  } catch (const TimeoutError&) {
    throw RelayException(noAnswerFrom(name));
  }
}

void MusicServers::_poll() {
  if (_waiters.empty()) {
    _pollTimer = {};
    return;
  }
  const Duration gap =
      _pollGapsUsed < std::size(kFirstPollGaps) ? kFirstPollGaps[_pollGapsUsed++] : kPollPeriod;
  _pollTimer = currentScheduler().after(gap, [this] { _poll(); });
  if (_pollInFlight) return;
  _pollInFlight = true;
  _work.spawn(_pollOnce(), "relay poll");
}

Task<void> MusicServers::_pollOnce() {
  try {
    auto polling = _relay.call("signal/poll", nlohmann::ordered_json::object());
    const json answer = co_await std::move(polling);
    auto messages = answer.find("messages");
    if (messages != answer.end() && messages->is_array()) {
      for (const auto& message : *messages) {
        if (!message.is_object()) continue;
        auto waiter = _waiters.find(textAt(message, "session"));
        if (waiter == _waiters.end()) continue;
        Completer<json> reply = waiter->second;
        _waiters.erase(waiter);
        reply.complete(message);
      }
    }
  } catch (const RelayException& failure) {
    printDiagnostic(std::string("Relay poll failed: ") + failure.what());
    // A relay that answers and refuses will refuse the next poll too: every session
    // waiting hears the relay's own sentence now, not a time-out later. Without an answer
    // (the network), the next tick asks again.
    if (failure.status != 0) {
      for (auto& [session, reply] : std::exchange(_waiters, {}))
        if (!reply.isCompleted()) reply.fail(std::make_exception_ptr(failure));
    }
  } catch (const std::exception& failure) {
    printDiagnostic(std::string("Relay poll failed: ") + failure.what());
  }
  _pollInFlight = false;
}

}  // namespace hv

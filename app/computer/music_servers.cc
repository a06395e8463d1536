/*
 * Pairs with computers through a relay, then passes later work on them to member objects that
 * share one relay client and one stored list. Pairing runs in a fixed order: claim the code, check
 * the computer's identity, store it, notify, start a first sync. Status answers, pings and
 * finished connections write into the stored statuses, and listeners are notified after those
 * writes so that they read the new state. Background work is owned by a task scope in the object.
 */
#include "app/computer/music_servers.h"

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/computer/device_name.h"
#include "app/computer/json_members.h"
#include "app/computer/poster/pairing_link.h"
#include "app/computer/protocol/channel_answers.h"
#include "app/computer/protocol/pairing.h"
#include "app/library/library.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kTestLimit = 20s;

constexpr const char* kRelayTooOld =
    "Your relay needs updating for this kind of pairing: upload the new relay files to your "
    "website.";
constexpr const char* kIdentityMismatch =
    "The computer’s identity didn’t match this code, so pairing was cancelled for safety. Make a "
    "new code and try again.";
constexpr const char* kUnexpectedAnswer = "Unexpected answer; ignored.";

}  // namespace

// The pieces of `c` are moved out one by one, so order matters. `unixSeconds` is copied for the
// relay client and the ICE list and moved only for the connections, the last to need it. Members
// are initialised in the order they are declared, so `_relay`, `_signalling` and `_signed` exist
// before the objects that refer to them. The callbacks capture `this` and so are tied to this
// object.
MusicServers::MusicServers(Collaborators c)
    : _preferences(c.preferences),
      _crypto(c.crypto),
      _now(std::move(c.now)),
      _relay(c.preferences, c.secrets, c.http, c.crypto, std::move(c.relayUrl), c.unixSeconds,
             std::move(c.deviceKeyFile)),
      _ice(
          std::move(c.stunServers),
          [this] { return _relay.call("turn/credentials", nlohmann::ordered_json::object()); },
          c.unixSeconds, "the app"),
      _computers(c.preferences, _now),
      _signalling(_relay, c.crypto),
      _signed(_relay, _signalling),
      _connections(
          {.exchange = _signed,
           .signalling = _signalling,
           .ice = _ice,
           .peers = c.peers,
           .playLog = std::move(c.playLog),
           .unixSeconds = std::move(c.unixSeconds),
           .connected = [this](const PairedServer& server,
                               platform::ConnectedPath path) { _connectedThrough(server, path); }}),
      _sync(c.preferences, _computers, _connections, [this] { notifyListeners(); }) {}

void MusicServers::attachLibrary(Library& songs) {
  assertOnLoopThread();
  _sync.attachLibrary(songs);
}

RelayClient& MusicServers::relay() {
  assertOnLoopThread();
  return _relay;
}

std::vector<PairedServer> MusicServers::servers() const {
  assertOnLoopThread();
  return _computers.servers();
}

std::optional<PairedServer> MusicServers::serverById(const std::string& id) const {
  assertOnLoopThread();
  return _computers.serverById(id);
}

const std::map<std::string, ServerStatus>& MusicServers::statuses() const {
  assertOnLoopThread();
  return _computers.statuses();
}

// Gives only the characters and drops the relay a link may name. For example,
// "k3w9-ht2b-6rzn-p4dx" gives "K3W9HT2B6RZNP4DX".
std::optional<std::string> MusicServers::normalizePairCode(std::string_view text) {
  auto code = PairCode::read(text);
  if (!code) return std::nullopt;
  return code->characters();
}

// Code and relay are checked before any setting is written or any request is sent, so a mistyped
// code or a refused relay leaves the stored relay as it was.
Task<PairedServer> MusicServers::pairWithCode(std::string typed, std::string deviceName) {
  assertOnLoopThread();
  const auto code = PairCode::read(typed);
  if (!code) throw RelayException(PairCode::notACode());
  std::string name = hv::cleanDeviceName(deviceName);
  // A name of only spaces or controls is no name: the computer lists this device by its own.
  if (name.empty()) name = hv::cleanDeviceName(defaultDeviceName());
  const auto& linkRelay = code->relay();
  if (linkRelay && !acceptableRelay(*linkRelay)) throw RelayException(kRelayNotAccepted);

  if (!linkRelay) co_return co_await _pairWith(code->characters(), name);
  // The link's relay is the one from now on, but only once pairing there worked.
  const auto before = _preferences.get(RelayClient::kRelayUrlKey);
  // Stored before the attempt because `_pairWith` takes no address: its requests go through the
  // shared `_relay`.
  co_await _preferences.set(RelayClient::kRelayUrlKey, *linkRelay);
  // TURN credentials are fetched from the relay, so those of the former relay are not carried over
  // to the new one.
  _ice.forgetTurn();
  // C++ allows no `co_await` inside a catch handler. The exception is therefore carried out of it,
  // the old setting is put back, and only then is the failure raised again for the caller.
  std::exception_ptr failure;
  try {
    co_return co_await _pairWith(code->characters(), name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (before)
    co_await _preferences.set(RelayClient::kRelayUrlKey, *before);
  else
    co_await _preferences.remove(RelayClient::kRelayUrlKey);
  std::rethrow_exception(failure);
}

// The MAC key is derived from the code. A matching "server_mac" therefore shows that whoever
// answered knew the code, and that the key and name arrived as that computer sent them. Nothing is
// stored before this check.
Task<PairedServer> MusicServers::_pairWith(std::string code, std::string name) {
  const json answer = co_await _claim(code, name);
  const std::string serverKey = textAt(answer, "server_key");
  const std::string serverName = textAt(answer, "server_name");
  const std::string serverId = textAt(answer, "server_id");
  const auto macKey = link::pairMacKey(_crypto, code);
  if (link::serverMac(_crypto, macKey, serverKey, serverName) != textAt(answer, "server_mac")) {
    // Someone else answered for this code: take back what the relay recorded.
    co_await _unpairOnRelay(serverId);
    throw RelayException(kIdentityMismatch);
  }
  PairedServer server{serverId, serverKey, serverName, _now()};
  // Awaited before listeners are told, so that they find the new computer in the list.
  co_await _computers.add(server);
  notifyListeners();
  // Not awaited: pairing returns at once and the songs follow. The task gets its own copy of
  // `server`, since this frame ends first.
  _work.spawn(syncLibrary(server), "first sync of a computer");
  co_return server;
}

// Takes its strings by reference, which holds because `_pairWith` keeps both in its own frame
// while it awaits the claim. The relay gets a lookup value derived from the code and a MAC over
// this device's key and name, not the code itself.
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

Task<void> MusicServers::refreshStatus() {
  assertOnLoopThread();
  // With nothing paired there is nothing to ask, so the relay is not contacted and listeners are
  // not told.
  if (_computers.servers().empty()) co_return;
  try {
    json ids = json::array();
    for (const auto& server : _computers.servers()) ids.push_back(server.id);
    auto asking = _relay.call("server/status", {{"server_ids", ids}});
    const json answer = co_await std::move(asking);
    // The answer must be applied before sources are dropped, because `_dropRemovedSources`
    // compares the library with the list as it stands then.
    if (_computers.applyStatusAnswer(answer, _relay.madeNewKey())) {
      co_await _computers.save();
      co_await _dropRemovedSources();
    }
    notifyListeners();
  } catch (const std::exception& failure) {
    printDiagnostic(std::string("Server status check failed: ") + failure.what());
  }
}

Task<void> MusicServers::_dropRemovedSources() {
  Library* library = _sync.library();
  if (!library) co_return;
  // Names are gathered first and removed afterwards: each removal suspends and changes the
  // library's sources, which must not happen while they are being walked.
  std::vector<std::string> removed;
  for (const auto& source : library->webSources()) {
    // Web sources with another prefix do not belong to a computer and are left alone. For the
    // rest, what follows the prefix is the computer's id.
    if (!source.starts_with(kSourcePrefix)) continue;
    if (!serverById(source.substr(kSourcePrefix.size()))) removed.push_back(source);
  }
  for (auto& source : removed) co_await library->removeWebSource(std::move(source));
}

Task<std::int64_t> MusicServers::testConnection(PairedServer server) {
  assertOnLoopThread();
  auto asking = _signalling.exchange(server.id, _signalling.newSession(),
                                     json{{"type", "ping"}}.dump(), kTestLimit, server.name);
  const json reply = co_await std::move(asking);
  // The answer must come from the key stored at pairing; the relay's word on who answered is not
  // enough.
  if (textAt(reply, "from") != server.key) throw RelayException(kUnexpectedAnswer);
  // With exceptions turned off, broken text gives a discarded value. That is no object either, so
  // the next check catches both cases.
  const json payload = json::parse(textAt(reply, "payload"), nullptr, false);
  if (!payload.is_object()) throw RelayException(kUnexpectedAnswer);
  // A reply without a usable count still proves the computer is online, so it counts as 0 songs
  // and not as a failure.
  const std::int64_t songs = wholeNumberAt(payload, link::ping::kSongs).value_or(0);
  _computers.setStatus(server.id, ServerStatus::onlineStart(), {.online = true, .songs = songs});
  notifyListeners();
  co_return songs;
}

// Not a coroutine itself: the thread check runs at the call, and the task of the sync object is
// handed straight back.
Task<void> MusicServers::syncLibrary(PairedServer server, bool force) {
  assertOnLoopThread();
  return _sync.sync(std::move(server), force);
}

Task<void> MusicServers::syncAll() {
  assertOnLoopThread();
  co_await refreshStatus();
  // `servers()` returns a copy, so the loop stays valid when computers are added or removed while
  // a sync is awaited.
  for (const auto& server : servers()) {
    const auto status = _computers.statuses().find(server.id);
    if (status == _computers.statuses().end() || !status->second.online) continue;
    co_await syncLibrary(server);
  }
}

void MusicServers::spawn(Task<void> work, std::string what) {
  assertOnLoopThread();
  _work.spawn(std::move(work), std::move(what));
}

std::shared_ptr<PcConnection> MusicServers::connection(const PairedServer& server) {
  assertOnLoopThread();
  return _connections.connection(server);
}

// The pairing is checked before `connection` is called, so a song left over from an unpaired
// computer does not open a connection to it.
std::optional<MusicServers::TrackOnComputer> MusicServers::connectionForTrack(const Track& track) {
  assertOnLoopThread();
  auto ref = PcTrackRef::parse(track.path());
  if (!ref) return std::nullopt;
  auto server = serverById(ref->computerId);
  if (!server) return std::nullopt;
  return TrackOnComputer{connection(*server), std::move(*ref)};
}

Task<json> MusicServers::exchangeSigned(PairedServer server, std::string session,
                                        nlohmann::ordered_json payload) {
  assertOnLoopThread();
  return _signed.exchange(std::move(server), std::move(session), std::move(payload));
}

void MusicServers::_connectedThrough(const PairedServer& server, platform::ConnectedPath path) {
  const auto old = _computers.statuses().find(server.id);
  const bool known = old != _computers.statuses().end();
  // `ServerStatus::copyWith` replaces the progress text even when none is given. The current text
  // is passed back in so that a connection made in the middle of a sync does not wipe that sync's
  // message.
  _computers.setStatus(server.id, ServerStatus::onlineStart(),
                       {.progress = known ? old->second.progress : std::nullopt,
                        .relayed = path == platform::ConnectedPath::relayed});
  notifyListeners();
}

void MusicServers::networkChanged() {
  assertOnLoopThread();
  _connections.networkChanged();
}

void MusicServers::dropAll() {
  assertOnLoopThread();
  _connections.dropAll("recovering playback");
}

std::optional<std::string> MusicServers::recentPcServerError() const {
  assertOnLoopThread();
  return _connections.recentComputerError();
}

void MusicServers::clearRecentPcServerError() {
  assertOnLoopThread();
  _connections.clearRecentComputerError();
}

// The computer leaves the list and the connections before the first suspension, so work that runs
// during the awaits below already finds it gone. The remembered library version goes along with
// the songs it describes.
Task<void> MusicServers::remove(PairedServer server) {
  assertOnLoopThread();
  _computers.drop(server.id);
  _connections.remove(server.id);
  const std::string source = std::string(kSourcePrefix) + server.id;
  if (Library* library = _sync.library()) co_await library->removeWebSource(source);
  co_await _preferences.remove(std::string(kLibraryVersionPrefix) + server.id);
  co_await _computers.save();
  notifyListeners();
  co_await _unpairOnRelay(server.id);
}

// Failures end here as a diagnostic, so callers carry on: a removal stays done, and a failed
// identity check still raises its own message. The id is taken by value because it has to survive
// the suspension.
Task<void> MusicServers::_unpairOnRelay(std::string id) {
  try {
    auto unpair = _relay.call("unpair", {{"server_id", id}});
    co_await std::move(unpair);
  } catch (const std::exception& failure) {
    printDiagnostic(std::string("Unpair on relay failed: ") + failure.what());
  }
}

MusicServers::~MusicServers() {
  // The connections' running work waits on this registry (its signalling waits): end it
  // while everything it touches is still here.
  _connections.abandonAll();
}

}  // namespace hv

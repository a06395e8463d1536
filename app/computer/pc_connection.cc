#include "app/computer/pc_connection.h"

#include <glib.h>

#include "app/async/async_event.h"
#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/computer/json_members.h"
#include "app/computer/poster/relay_exception.h"
#include "app/computer/protocol/channel_frame.h"
#include "app/computer/protocol/channel_request.h"
#include "app/computer/protocol/gzip.h"
#include "app/platform/gio/gobject_ptr.h"
#include "app/playback/audio_handler.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using Op = link::ChannelRequest::Op;

constexpr auto kGatheringLimit = 5s;
constexpr auto kOpenLimit = 20s;
constexpr auto kConnectLimit = 45s;
constexpr auto kCooldown = 20s;
constexpr auto kIdleAfter = 30s;
constexpr auto kProbeLimit = 6s;
constexpr auto kDisconnectGrace = 6s;
constexpr auto kHelloLimit = 20s;
constexpr auto kPageLimit = 60s;
constexpr auto kArtLimit = 30s;
constexpr auto kStallCheckEvery = 3s;
constexpr auto kStallLimit = 15s;
constexpr int kPageSize = 1000;
constexpr int kPageTries = 3;
// A page of a thousand compressed records unpacks to well under this.
constexpr std::size_t kLargestPage = 64 << 20;

constexpr const char* kNoLocalDescription = "Couldn’t prepare a connection.";
constexpr const char* kCannotConnect =
    "Couldn’t connect directly to {name} from this network. See \"Can’t connect\" in Harmovia "
    "Server’s help.";
constexpr const char* kConnectedDirect = "{name}: connected (direct)";
constexpr const char* kConnectedRelayed = "{name}: connected (through the relay server)";
constexpr const char* kTookTooLongToConnect = "Connecting to {name} took too long.";
constexpr const char* kNotReachable = "{name} isn’t reachable right now.";
constexpr const char* kNotConnected = "Not connected to {name}.";
constexpr const char* kTookTooLongToAnswer = "{name} took too long to answer.";
constexpr const char* kLost = "Lost the connection to {name}";
constexpr const char* kChannelClosed = "Connection to {name} closed";
constexpr const char* kUnreadable = "{name} sent an answer that couldn’t be read.";

TimePoint now() {
  return currentScheduler().now();
}

template <class T>
Task<T> completionOf(Completer<T> completer) {
  co_return co_await completer;
}

Task<void> completionOf(Completer<void> completer) {
  co_await completer;
}

std::string textOf(const Bytes& bytes) {
  const platform::GCharPtr valid(g_utf8_make_valid(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<gssize>(bytes.size())));
  return valid.get();
}

}  // namespace

// One outstanding request: collected whole, or streamed to a reader as frames arrive.
struct PcConnection::Pending {
  std::optional<ByteChannel> sink;
  Bytes collected;
  Completer<Bytes> completion;
  TimePoint lastActivity = now();

  static std::shared_ptr<Pending> collect() { return std::make_shared<Pending>(); }
  static std::shared_ptr<Pending> stream(ByteChannel sink) {
    auto pending = std::make_shared<Pending>();
    pending->sink = std::move(sink);
    return pending;
  }

  void fail(const std::string& message) {
    const auto error = std::make_exception_ptr(RelayException(message));
    if (sink) sink->fail(error);
    if (!completion.isCompleted()) completion.fail(error);
  }
  void finish() {
    if (sink) sink->close();
    if (!completion.isCompleted()) completion.complete(std::move(collected));
  }
};

// The peer connection and its channel, with the listeners that tie them to this object.
// Going, it closes both: a link is only ever let go when it is done with.
struct PcConnection::Link {
  std::shared_ptr<platform::PeerConnection> peer;
  std::shared_ptr<platform::DataChannel> channel;
  std::vector<Subscription> subscriptions;

  ~Link() {
    subscriptions.clear();
    if (channel) channel->close();
    if (peer) peer->close();
  }
};

// A connect or check that every caller of `ensureConnected` meanwhile shares.
struct PcConnection::Attempt {
  bool done = false;
  std::exception_ptr failure;
  AsyncEvent ended;
};

PcConnection::PcConnection(Registry& registry, PairedServer server)
    : _registry(&registry), _server(std::move(server)), _lastMessageAt(now()) {}

PcConnection::~PcConnection() {
  _disconnectTimer = {};
  _failAll(_named(kLost));
  _endRunning();
}

void PcConnection::_endRunning() {
  if (!_running) return;
  // Callers waiting on a connect this object no longer runs hear it ended.
  const auto attempt = std::exchange(_running, nullptr);
  attempt->failure = std::make_exception_ptr(RelayException(_named(kLost)));
  attempt->done = true;
  attempt->ended.notifyAll();
}

bool PcConnection::isOpen() const {
  return _open && _link && _link->channel && _link->channel->isOpen();
}

std::string PcConnection::_named(const std::string& pattern) const {
  std::string text = pattern;
  const std::string mark = "{name}";
  if (auto at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), _server.name);
  return text;
}

PcConnection::Registry& PcConnection::_owner() const {
  if (!_registry) throw RelayException(HarmoviaAudioHandler::kNoLongerPaired);
  return *_registry;
}

Task<void> PcConnection::ensureConnected(bool retryNow) {
  auto keep = shared_from_this();
  _owner();
  // Held here: an attempt that ends at once has already left `_running` when this waits.
  std::shared_ptr<Attempt> attempt = _running;
  if (isOpen()) {
    const bool idle = now() - _lastMessageAt > kIdleAfter;
    if (!_needsProbe && !idle) co_return;
    if (!attempt) attempt = _start(_check(idle));
  } else {
    if (!retryNow && !attempt && _failedAt && now() - *_failedAt < kCooldown) {
      if (_lastFailure) std::rethrow_exception(_lastFailure);
      throw RelayException(_named(kNotReachable));
    }
    if (!attempt) attempt = _start(_connectWithin());
  }
  while (!attempt->done) co_await attempt->ended.wait();
  if (attempt->failure) std::rethrow_exception(attempt->failure);
}

std::shared_ptr<PcConnection::Attempt> PcConnection::_start(Task<void> work) {
  auto attempt = std::make_shared<Attempt>();
  _running = attempt;
  _work.spawn(_run(attempt, std::move(work)), "connecting to a computer");
  return attempt;
}

Task<void> PcConnection::_run(std::shared_ptr<Attempt> attempt, Task<void> work) {
  try {
    co_await std::move(work);
    _failedAt.reset();
    _lastFailure = nullptr;
  } catch (...) {
    attempt->failure = std::current_exception();
    _failedAt = now();
    _lastFailure = attempt->failure;
  }
  attempt->done = true;
  if (_running == attempt) _running.reset();
  attempt->ended.notifyAll();
}

Task<void> PcConnection::_check(bool idle) {
  _needsProbe = false;
  auto probing = _probe();
  const bool answered = co_await std::move(probing);
  if (answered) co_return;
  drop(idle ? "no answer after being idle" : "no answer after a network change");
  co_await _connectWithin();
}

Task<bool> PcConnection::_probe() {
  if (!_link) co_return false;
  const auto pending = Pending::collect();
  try {
    _send({.op = Op::hello}, pending);
    auto answer = completionOf(pending->completion);
    co_await withTimeout(std::move(answer), kProbeLimit);
  } catch (const std::exception& failure) {
    // Left registered when it timed out: the drop that follows fails it.
    printDiagnostic(_named("{name}: the check went unanswered: ") + failure.what());
    co_return false;
  }
  co_return true;
}

Task<void> PcConnection::_connectWithin() {
  try {
    auto connecting = _connect();
    co_await withTimeout(std::move(connecting), kConnectLimit);
  } catch (const TimeoutError&) {
    throw RelayException(_named(kTookTooLongToConnect));
  }
}

Task<void> PcConnection::_connect() {
  drop("reconnecting");
  _owner().playLog(_named("{name}: connecting"));
  // Held here until it is kept; abandoned or failed, it closes as it goes.
  auto fresh = std::make_unique<Link>();
  try {
    auto creating = _owner().createPeer();
    fresh->peer = co_await std::move(creating);
    _owner();
    fresh->channel = fresh->peer->createDataChannel("hv");
    Completer<void> opened;
    const platform::PeerConnection* peer = fresh->peer.get();
    fresh->subscriptions.push_back(fresh->channel->onOpen([opened]() mutable {
      if (!opened.isCompleted()) opened.complete();
    }));
    fresh->subscriptions.push_back(
        fresh->channel->onClose([this] { _failAll(_named(kChannelClosed)); }));
    fresh->subscriptions.push_back(
        fresh->channel->onBinary([this](const Bytes& frame) { _onMessage(frame); }));
    fresh->subscriptions.push_back(fresh->peer->onStateChanged(
        [this, peer](platform::PeerState state) { _onPeerState(peer, state); }));

    std::optional<platform::SessionDescription> local;
    try {
      auto offering = fresh->peer->createOffer();
      local = co_await withTimeout(std::move(offering), kGatheringLimit);
    } catch (const TimeoutError&) {
      // Gathering is slow (an unreachable STUN server): go with what was found.
    }
    if (!local) local = fresh->peer->localDescription();
    if (!local || local->sdp.empty()) throw RelayException(kNoLocalDescription);
    _owner().gathered(*local);

    const std::string session = _owner().newSession();
    ordered_json offer = {
        {"session", session}, {"sdp", local->sdp}, {"ts", _owner().unixSeconds()}};
    auto exchanging = _owner().exchangeSigned(_server, session, std::move(offer));
    const json answer = co_await std::move(exchanging);
    auto sdp = answer.find("sdp");
    platform::SessionDescription remote{"answer", sdp != answer.end() && sdp->is_string()
                                                      ? sdp->get<std::string>()
                                                      : std::string()};
    auto accepting = fresh->peer->acceptAnswer(std::move(remote));
    co_await std::move(accepting);
    _owner();

    try {
      auto opening = completionOf(opened);
      co_await withTimeout(std::move(opening), kOpenLimit);
    } catch (const TimeoutError&) {
      throw RelayException(_named(kCannotConnect));
    }
  } catch (const RelayException& failure) {
    if (_registry) _registry->playLog(_named("{name}: connecting failed: ") + failure.what());
    _closeQuietly(std::move(fresh));
    throw;
  } catch (const std::exception& failure) {
    // The WebRTC stack's own words are for the diagnostics; the user hears the sentence.
    printDiagnostic(_named("{name}: connecting failed: ") + failure.what());
    if (_registry) _registry->playLog(_named("{name}: connecting failed: ") + failure.what());
    _closeQuietly(std::move(fresh));
    throw RelayException(_named(kCannotConnect));
  }
  _owner();
  _link = std::move(fresh);
  _open = true;
  _needsProbe = false;
  _lastMessageAt = now();
  const auto way = path();
  _owner().connectedThrough(_server, way);
  _owner().playLog(_named(way == platform::ConnectedPath::relayed  ? kConnectedRelayed
                          : way == platform::ConnectedPath::direct ? kConnectedDirect
                                                                   : "{name}: connected"));
}

platform::ConnectedPath PcConnection::path() const {
  return isOpen() ? _link->peer->connectedPath() : platform::ConnectedPath::unknown;
}

void PcConnection::_onPeerState(const platform::PeerConnection* peer, platform::PeerState state) {
  // Only the kept connection counts: changes while connecting, or of an old one, do not.
  if (!_link || _link->peer.get() != peer) return;
  switch (state) {
    case platform::PeerState::closed:
      drop("closed");
      break;
    case platform::PeerState::failed:
      drop("network path failed");
      break;
    case platform::PeerState::disconnected:
      _disconnectTimer = currentScheduler().after(kDisconnectGrace, [this, peer] {
        if (_link && _link->peer.get() == peer) drop("network disconnected");
      });
      break;
    case platform::PeerState::connected:
      _open = true;
      _disconnectTimer = {};
      break;
    case platform::PeerState::connecting:
      break;
  }
}

link::RequestId PcConnection::_send(link::ChannelRequest request,
                                    std::shared_ptr<Pending> pending) {
  _owner();
  if (!_link) throw RelayException(_named(kNotConnected));
  const link::RequestId id = ++_lastRequestId;
  request.id = id;
  // Registered before it goes, so a send that fails fails this request with the rest.
  if (pending) _pending[id] = std::move(pending);
  try {
    _link->channel->sendText(link::requestText(request));
  } catch (const std::exception& failure) {
    drop(std::string("sending failed: ") + failure.what());
  }
  return id;
}

Task<Bytes> PcConnection::_request(link::ChannelRequest request, Duration limit) {
  auto keep = shared_from_this();
  co_await ensureConnected();
  const auto pending = Pending::collect();
  const link::RequestId id = _send(std::move(request), pending);
  try {
    auto answer = completionOf(pending->completion);
    co_return co_await withTimeout(std::move(answer), limit);
  } catch (const TimeoutError&) {
    if (_isPending(id, pending)) _pending.erase(id);
    // Silence means the connection is gone; a slow answer that kept coming does not.
    if (now() - pending->lastActivity >= limit - 1s)
      drop("no answer for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    throw RelayException(_named(kTookTooLongToAnswer));
  }
}

bool PcConnection::_isPending(link::RequestId id, const std::shared_ptr<Pending>& pending) const {
  auto found = _pending.find(id);
  return found != _pending.end() && found->second == pending;
}

void PcConnection::_onMessage(const Bytes& received) {
  const auto frame = link::decodeFrame(received);
  if (!frame) return;
  _lastMessageAt = now();
  auto found = _pending.find(frame->id);
  if (found == _pending.end()) return;
  const auto pending = found->second;
  pending->lastActivity = now();
  if (frame->isError()) {
    _pending.erase(found);
    const std::string message = textOf(frame->payloadBytes());
    if (_registry) _registry->recordComputerError(message);
    pending->fail(message);
    return;
  }
  if (pending->sink) {
    if (frame->size > 0) pending->sink->push(frame->payloadBytes());
  } else {
    pending->collected.insert(pending->collected.end(), frame->payload,
                              frame->payload + frame->size);
  }
  if (frame->isLast()) {
    _pending.erase(found);
    pending->finish();
  }
}

Task<json> PcConnection::hello() {
  auto keep = shared_from_this();
  auto asking = _request({.op = Op::hello}, kHelloLimit);
  const Bytes answer = co_await std::move(asking);
  json object = json::parse(textOf(answer), nullptr, false);
  if (!object.is_object()) throw RelayException(_named(kUnreadable));
  co_return object;
}

Task<PcConnection::LibraryList> PcConnection::library(
    std::function<void(std::int64_t, std::int64_t)> onProgress) {
  auto keep = shared_from_this();
  LibraryList list;
  std::optional<std::int64_t> total;
  while (!total || std::int64_t(list.tracks.size()) < *total) {
    json page;
    for (int attempt = 1;; ++attempt) {
      bool lost = false;
      try {
        auto asking = _request(
            {.op = Op::library, .offset = std::int64_t(list.tracks.size()), .limit = kPageSize},
            kPageLimit);
        const Bytes packed = co_await std::move(asking);
        page = json::parse(textOf(link::gunzip(packed, kLargestPage)), nullptr, false);
      } catch (const RelayException&) {
        if (attempt == kPageTries) throw;
        lost = true;
      } catch (const link::GzipError&) {
        page = nullptr;
      }
      if (!lost && !page.is_object()) throw RelayException(_named(kUnreadable));
      if (!lost) break;
      co_await ensureConnected();
    }
    auto version = page.find("version");
    const std::optional<std::string> pageVersion = version != page.end() && version->is_string()
                                                       ? std::optional(version->get<std::string>())
                                                       : std::nullopt;
    if (list.version && pageVersion != list.version) {
      // The computer's library changed between pages: start over, never mix two versions.
      list = {};
      total.reset();
      continue;
    }
    total = wholeNumberAt(page, "total").value_or(0);
    auto tracks = page.find("tracks");
    const bool empty = tracks == page.end() || !tracks->is_array() || tracks->empty();
    if (!empty)
      for (auto& track : *tracks) list.tracks.push_back(std::move(track));
    if (onProgress) onProgress(std::int64_t(list.tracks.size()), *total);
    list.version = pageVersion;
    if (empty) break;
  }
  co_return list;
}

Task<std::optional<Bytes>> PcConnection::art(std::string trackId) {
  return _picture({.op = Op::art, .track = std::move(trackId)});
}

Task<std::optional<Bytes>> PcConnection::artistArt(std::string name) {
  return _picture({.op = Op::artistArt, .artist = std::move(name)});
}

Task<std::optional<Bytes>> PcConnection::_picture(link::ChannelRequest request) {
  auto keep = shared_from_this();
  // A picture is never worth a failure: whatever stood in the way, there is none.
  try {
    auto asking = _request(std::move(request), kArtLimit);
    co_return co_await std::move(asking);
  } catch (const RelayException& failure) {
    printDiagnostic(_named("{name}: no picture: ") + failure.what());
    co_return std::nullopt;
  }
}

// A read that starts when its stream is first read from, checks every few seconds that data
// still arrives, and tells the computer to stop when the reader gives up.
class PcConnection::ReadSource final : public ByteSource {
 public:
  ReadSource(std::weak_ptr<PcConnection> connection, link::ChannelRequest request)
      : _connection(std::move(connection)), _request(std::move(request)), _stream(_sink.stream()) {}

  Task<std::optional<Bytes>> next() override {
    if (!_started) {
      _started = true;
      _work.spawn(_start(), "reading from a computer");
    }
    return _stream.next();
  }

  void cancel() noexcept override {
    _stallCheck = {};
    _work.cancelAll();
    auto connection = _connection.lock();
    if (_id && connection) {
      if (connection->_isPending(*_id, _pending)) {
        connection->_pending.erase(*_id);
        if (connection->isOpen()) {
          try {
            connection->_link->channel->sendText(
                link::requestText({.op = Op::cancel, .cancel = *_id}));
          } catch (const std::exception& failure) {
            // The connection is going anyway.
            printDiagnostic(connection->_named("{name}: the read’s cancel was not sent: ") +
                            failure.what());
          }
        }
      }
    }
    _stream.cancel();
  }

 private:
  Task<void> _start() {
    try {
      auto connection = _connection.lock();
      if (!connection) throw RelayException("Lost the connection to the computer");
      co_await connection->ensureConnected();
      _pending = Pending::stream(_sink);
      _id = connection->_send(_request, _pending);
      _stallCheck = currentScheduler().every(kStallCheckEvery, [this] { _checkStall(); });
    } catch (...) {
      _sink.fail(std::current_exception());
    }
  }

  void _checkStall() {
    auto connection = _connection.lock();
    if (!connection || !connection->_isPending(*_id, _pending)) {
      _stallCheck = {};
      return;
    }
    if (now() - _pending->lastActivity > kStallLimit) {
      _stallCheck = {};
      connection->drop("a song stopped arriving");
    }
  }

  std::weak_ptr<PcConnection> _connection;
  link::ChannelRequest _request;
  ByteChannel _sink;
  ByteStream _stream;
  bool _started = false;
  std::optional<link::RequestId> _id;
  std::shared_ptr<Pending> _pending;
  TimerHandle _stallCheck;
  TaskScope _work;
};

ByteStream PcConnection::read(std::string trackId, std::int64_t start, std::int64_t length) {
  return ByteStream(std::make_shared<ReadSource>(
      weak_from_this(),
      link::ChannelRequest{
          .op = Op::read, .track = std::move(trackId), .start = start, .length = length}));
}

void PcConnection::drop(const std::string& reason) {
  if (!_link) return;
  if (_registry) _registry->playLog(_named("{name}: dropping connection (") + reason + ")");
  auto old = std::move(_link);
  old->subscriptions.clear();
  _open = false;
  _disconnectTimer = {};
  _failAll(_named(kLost));
  _closeQuietly(std::move(old));
}

void PcConnection::abandon() {
  close();
  _registry = nullptr;
  _work.cancelAll();
  _endRunning();
}

void PcConnection::networkChanged() {
  clearCooldown();
  if (!isOpen()) return;
  _needsProbe = true;
  if (!_pending.empty() && !_running && _registry) _start(_check(false));
}

void PcConnection::clearCooldown() {
  _failedAt.reset();
  _lastFailure = nullptr;
}

void PcConnection::_failAll(const std::string& message) {
  for (auto& [id, pending] : std::exchange(_pending, {})) pending->fail(message);
}

void PcConnection::_closeQuietly(std::unique_ptr<Link> link) {
  if (!link) return;
  link->subscriptions.clear();
  // Closed on the next turn of the loop, not inside the callback that may be running now.
  std::shared_ptr<Link> going = std::move(link);
  currentScheduler().post([going] {});
}

}  // namespace hv

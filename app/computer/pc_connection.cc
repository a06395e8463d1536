/*
 * Keeps one direct link to a paired computer usable and carries requests and their answers over
 * it. A request first waits in ensureConnected, which joins or starts one shared attempt (a check
 * or a connect), then goes out through the request mux; frames coming back reach the mux through
 * onLinkFrame and complete the pending request. Large reads may also use lanes, extra links that
 * share the same mux. drop takes down link, lanes and pending requests together, and a later use
 * connects again. abandon clears the registry pointer, so code resuming after a wait checks
 * _owner() before it goes on.
 */
#include "app/computer/pc_connection.h"

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/computer/pc_split_read.h"
#include "app/computer/poster/relay_exception.h"
#include "app/computer/protocol/channel_answers.h"
#include "app/computer/protocol/link_text.h"
#include "app/playback/audio_handler.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using Op = link::ChannelRequest::Op;

constexpr auto kCooldown = 20s;
constexpr auto kIdleAfter = 30s;
// Bounds one check. When it runs out, the link is dropped and the same attempt goes on to connect,
// so a waiter may spend these 6 s plus the connect limit, 45 s by default, before it hears of a
// failure.
constexpr auto kProbeLimit = 6s;
constexpr auto kHelloLimit = 20s;
constexpr auto kPageLimit = 60s;
constexpr auto kArtLimit = 30s;
// More would cost the computer more than a lossy path gives back.
constexpr int kMostLanes = 8;
// Longer than a clean path within a country takes, there and back.
constexpr auto kLongRoundTrip = 80ms;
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

}  // namespace

PcConnection::PcConnection(Registry& registry, PairedServer server)
    : _registry(&registry),
      _server(std::move(server)),
      _requests([this](const std::string& message) {
        // The mux lives on after abandon has cleared the registry, so the pointer is tested for
        // each message.
        if (_registry) _registry->recordComputerError(message);
      }),
      _lastMessageAt(now()) {}

PcConnection::~PcConnection() {
  _requests.failAll(_named(kLost));
  _attempts.abandon(std::make_exception_ptr(RelayException(_named(kLost))));
}

bool PcConnection::isOpen() const {
  assertOnLoopThread();
  return _link && _link->isOpen();
}

std::string PcConnection::_named(const std::string& pattern) const {
  return link::withName(pattern, _server.name);
}

// Doubles as the check for an abandoned connection: calls that ignore the result are there for the
// throw. A co_await may let abandon run, so the registry has to be fetched again after one, not
// kept from before it.
PcConnection::Registry& PcConnection::_owner() const {
  if (!_registry) throw RelayException(HarmoviaAudioHandler::kNoLongerPaired);
  return *_registry;
}

// An open link heard from in the last 30 s and not marked by a network change returns at once;
// after 31 s of silence it is checked first. Without an open link, a running attempt is joined
// even when a cooldown would apply, and retryNow skips only the cooldown, not the sharing.
Task<void> PcConnection::ensureConnected(bool retryNow) {
  assertOnLoopThread();
  auto keep = shared_from_this();
  _owner();
  // Held here: an attempt that ends at once has already left `running()` when this waits.
  ConnectAttempts::Handle attempt = _attempts.running();
  if (isOpen()) {
    const bool idle = now() - _lastMessageAt > kIdleAfter;
    if (!_needsProbe && !idle) co_return;
    if (!attempt) attempt = _attempts.start(_check(idle));
  } else {
    if (!retryNow && !attempt) {
      if (const auto failure = _attempts.cooldownFailure(kCooldown)) {
        if (*failure) std::rethrow_exception(*failure);
        throw RelayException(_named(kNotReachable));
      }
    }
    if (!attempt) attempt = _attempts.start(_connectWithin());
  }
  co_await ConnectAttempts::wait(std::move(attempt));
}

Task<void> PcConnection::_check(bool idle) {
  // Cleared before the probe goes out: a network change during the wait sets it again, and an
  // answered probe leaves that mark for the next use.
  _needsProbe = false;
  auto probing = _probe();
  const bool answered = co_await std::move(probing);
  if (answered) co_return;
  drop(idle ? "no answer after being idle" : "no answer after a network change");
  co_await _connectWithin();
}

Task<bool> PcConnection::_probe() {
  if (!_link) co_return false;
  const auto pending = PendingRequest::collect();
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
    co_await withTimeout(std::move(connecting), _limits.connect);
  } catch (const TimeoutError&) {
    throw RelayException(_named(kTookTooLongToConnect));
  }
}

Task<void> PcConnection::_connect() {
  // Ends an old link with its lanes and requests before the new one is built, so nothing keeps
  // waiting for answers on it; without a link this does nothing.
  drop("reconnecting");
  _owner().playLog(_named("{name}: connecting"));
  // Held here until it is kept; abandoned or failed, it closes as it goes.
  std::unique_ptr<PeerLink> fresh;
  try {
    auto creating = _owner().createPeer();
    fresh = std::make_unique<PeerLink>(co_await std::move(creating));
    _owner();
    auto negotiating = fresh->negotiate(
        [this](platform::SessionDescription offer) { return _exchange(std::move(offer), 0); },
        _named(kCannotConnect));
    co_await std::move(negotiating);
  } catch (const RelayException& failure) {
    if (_registry) _registry->playLog(_named("{name}: connecting failed: ") + failure.what());
    PeerLink::closeQuietly(std::move(fresh));
    throw;
  } catch (const std::exception& failure) {
    // The WebRTC stack's own words are for the diagnostics; the user hears the sentence.
    printDiagnostic(_named("{name}: connecting failed: ") + failure.what());
    if (_registry) _registry->playLog(_named("{name}: connecting failed: ") + failure.what());
    PeerLink::closeQuietly(std::move(fresh));
    throw RelayException(_named(kCannotConnect));
  }
  _owner();
  // onLinkLost ignores a link that is not _link, so the new one is stored before attach lets its
  // events in; path() below reads it too.
  _link = std::move(fresh);
  _link->attach(*this);
  _needsProbe = false;
  // Starts the idle clock afresh; otherwise a reconnect after ten quiet minutes would look idle at
  // once and be checked needlessly.
  _lastMessageAt = now();
  const auto way = path();
  _owner().connectedThrough(_server, way);
  _owner().playLog(_named(way == platform::ConnectedPath::relayed  ? kConnectedRelayed
                          : way == platform::ConnectedPath::direct ? kConnectedDirect
                                                                   : "{name}: connected"));
}

Task<std::string> PcConnection::_exchange(platform::SessionDescription offer, int lane) {
  _owner().gathered(offer);
  const std::string session = _owner().newSession();
  ordered_json signedOffer = {
      {"session", session}, {"sdp", offer.sdp}, {"ts", _owner().unixSeconds()}};
  // The main link's offer names no lane, so a computer that knows none takes it as ever.
  if (lane > 0) signedOffer["lane"] = lane;
  auto exchanging = _owner().exchangeSigned(_server, session, std::move(signedOffer));
  const json answer = co_await std::move(exchanging);
  _owner();
  auto sdp = answer.find("sdp");
  co_return sdp != answer.end() && sdp->is_string() ? sdp->get<std::string>() : std::string();
}

platform::ConnectedPath PcConnection::path() const {
  assertOnLoopThread();
  return isOpen() ? _link->path() : platform::ConnectedPath::unknown;
}

// A report from a link that was already replaced or dropped must not take down the current one, so
// the two are compared by address.
void PcConnection::onLinkLost(PeerLink& link, const std::string& reason) {
  if (_link.get() == &link) drop(reason);
}

void PcConnection::onLinkChannelClosed(PeerLink& link) {
  (void)link;
  _requests.failAll(_named(kChannelClosed));
}

void PcConnection::onLinkFrame(PeerLink& link, const Bytes& frame) {
  (void)link;
  // Each frame on the main link counts as a sign of life. Frames on lanes go to the mux without
  // passing here, so they do not keep the main link from counting as idle.
  _lastMessageAt = now();
  _requests.onFrame(frame);
}

void PcConnection::_sendText(const std::string& text) {
  if (!_link) throw RelayException(_named(kNotConnected));
  try {
    _link->sendText(text);
  } catch (const std::exception& failure) {
    drop(std::string("sending failed: ") + failure.what());
  }
}

link::RequestId PcConnection::_send(const link::ChannelRequest& request,
                                    std::shared_ptr<PendingRequest> pending) {
  _owner();
  if (!_link) throw RelayException(_named(kNotConnected));
  return _requests.send([this](const std::string& text) { _sendText(text); }, request,
                        std::move(pending));
}

// A timeout has two outcomes. With the 60 s page limit, a request whose last activity was 59 s or
// more ago drops the whole connection; one that last saw activity 20 s ago fails alone and leaves
// the other requests running.
Task<Bytes> PcConnection::_request(link::ChannelRequest request, Duration limit) {
  auto keep = shared_from_this();
  co_await ensureConnected();
  const auto pending = PendingRequest::collect();
  const link::RequestId id = _send(request, pending);
  try {
    auto answer = completionOf(pending->completion);
    co_return co_await withTimeout(std::move(answer), limit);
  } catch (const TimeoutError&) {
    _requests.forget(id, pending);
    // Silence means the connection is gone; a slow answer that kept coming does not.
    if (now() - pending->lastActivity >= limit - 1s)
      drop("no answer for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    throw RelayException(_named(kTookTooLongToAnswer));
  }
}

Task<json> PcConnection::hello() {
  assertOnLoopThread();
  auto keep = shared_from_this();
  co_await ensureConnected();
  // Taken after the connection is ready, so connect time does not count in the round trip measured
  // below.
  const TimePoint asked = now();
  auto asking = _request({.op = Op::hello}, kHelloLimit);
  const Bytes answer = co_await std::move(asking);
  json object = json::parse(RequestMux::textOf(answer), nullptr, false);
  if (!object.is_object()) throw RelayException(_named(kUnreadable));
  const auto lanes = object.find(link::hello::kLanes);
  // The number comes from the other side, so it is bounded: 12 becomes 8, -3 becomes 0, and a
  // missing or non-integer value means no lanes.
  _lanesOffered = lanes != object.end() && lanes->is_number_integer()
                      ? int(std::clamp<std::int64_t>(lanes->get<std::int64_t>(), 0, kMostLanes))
                      : 0;
  // One peer connection's rate falls with its round trip (and with loss, which only data
  // shows): on a long one the lanes open now, so the first song has them from its start.
  if (now() - asked >= kLongRoundTrip) wantLanes();
  co_return object;
}

Task<PcConnection::LibraryList> PcConnection::library(
    std::function<void(std::int64_t, std::int64_t)> onProgress) {
  assertOnLoopThread();
  auto keep = shared_from_this();
  LibraryPaging paging(
      [this](std::int64_t offset, int limit) {
        return _request({.op = Op::library, .offset = offset, .limit = limit}, kPageLimit);
      },
      [this] { return ensureConnected(); }, _named(kUnreadable));
  auto fetching = paging.fetch(std::move(onProgress));
  co_return co_await std::move(fetching);
}

Task<std::optional<Bytes>> PcConnection::art(std::string trackId) {
  assertOnLoopThread();
  return _picture({.op = Op::art, .track = std::move(trackId)});
}

Task<std::optional<Bytes>> PcConnection::artistArt(std::string name) {
  assertOnLoopThread();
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

ByteStream PcConnection::read(std::string trackId, std::int64_t start, std::int64_t length) {
  assertOnLoopThread();
  // ReadLink is a private base, so the cast has to happen in a member. The aliasing shared_ptr
  // shares ownership with the connection, so whoever holds this pointer keeps the connection
  // alive.
  std::shared_ptr<ReadLink> self(shared_from_this(), static_cast<ReadLink*>(this));
  // Only a computer that offers lanes gets a read that may spread over them.
  if (_lanesOffered > 0 && length >= PcSplitRead::kSplitAtLeast)
    return ByteStream(std::make_shared<PcSplitRead>(self, std::move(trackId), start, length));
  return ByteStream(std::make_shared<PcReadSource>(
      self, link::ChannelRequest{
                .op = Op::read, .track = std::move(trackId), .start = start, .length = length}));
}

Task<void> PcConnection::readyForRead() {
  return ensureConnected();
}

// Lane 0 is the main link. Both ways register in the same mux, which is why readPending needs only
// the id and the pending request to find a read, whatever lane it went out on.
link::RequestId PcConnection::sendRead(const link::ChannelRequest& request,
                                       std::shared_ptr<PendingRequest> pending, int lane) {
  if (lane == 0) return _send(request, std::move(pending));
  _owner();
  return _lanes.send(lane, request, std::move(pending));
}

bool PcConnection::readPending(link::RequestId id, const std::shared_ptr<PendingRequest>& pending) {
  return _requests.isPending(id, pending);
}

void PcConnection::cancelRead(link::RequestId id, const std::shared_ptr<PendingRequest>& pending,
                              int lane) {
  if (!_requests.forget(id, pending)) return;
  const std::string cancel = link::requestText({.op = Op::cancel, .cancel = id});
  if (lane != 0) {
    _lanes.sendText(lane, cancel);
    return;
  }
  if (!isOpen()) return;
  try {
    // Goes to the link directly, not through _sendText, which would drop the whole connection over
    // a lost cancel.
    _link->sendText(cancel);
  } catch (const std::exception& failure) {
    // The connection is going anyway.
    printDiagnostic(_named("{name}: the read’s cancel was not sent: ") + failure.what());
  }
}

void PcConnection::readStalled(int lane) {
  if (lane == 0)
    drop("a song stopped arriving");
  else
    _lanes.drop(lane, "a piece stopped arriving");
}

std::vector<int> PcConnection::readLanes() const {
  return isOpen() ? _lanes.openLanes() : std::vector<int>();
}

void PcConnection::wantLanes() {
  if (isOpen() && _registry && _lanesOffered > 0) _lanes.open(_lanesOffered);
}

TimePoint PcConnection::lastFrameOn(int lane) const {
  return lane == 0 ? _lastMessageAt : _lanes.lastFrameOn(lane);
}

Subscription PcConnection::onReadLanesChanged(std::function<void()> listener) {
  return _lanes.onChanged(std::move(listener));
}

// Gives a negotiated link or throws; PcLanes catches the failure and counts the lane as failed.
// The link is returned unattached, since PcLanes attaches itself and so receives its frames.
Task<std::unique_ptr<PeerLink>> PcConnection::makeLane(int lane) {
  auto keep = shared_from_this();
  auto creating = _owner().createPeer();
  auto link = std::make_unique<PeerLink>(co_await std::move(creating));
  auto negotiating = link->negotiate(
      [this, lane](platform::SessionDescription offer) {
        return _exchange(std::move(offer), lane);
      },
      _named(kCannotConnect));
  co_await withTimeout(std::move(negotiating), _limits.connect);
  _owner();
  co_return link;
}

void PcConnection::drop(const std::string& reason) {
  assertOnLoopThread();
  if (!_link) return;
  if (_registry) _registry->playLog(_named("{name}: dropping connection (") + reason + ")");
  _lanes.closeAll();
  PeerLink::closeQuietly(std::move(_link));
  // Comes last: code woken by the failure then finds the old link and lanes gone and does not send
  // on them again.
  _requests.failAll(_named(kLost));
}

void PcConnection::abandon() {
  assertOnLoopThread();
  // Closes while the registry is still set, so the drop can be logged. The attempt is ended only
  // after the pointer is cleared, so a waiter that tries again is told the computer is no longer
  // paired.
  close();
  _registry = nullptr;
  _attempts.abandon(std::make_exception_ptr(RelayException(_named(kLost))));
}

void PcConnection::networkChanged() {
  assertOnLoopThread();
  clearCooldown();
  if (!isOpen()) return;
  _needsProbe = true;
  // With requests out, the check starts now, since a read already waiting on a dead path would
  // otherwise sit there until its own limit. Without any, or with an attempt already running, the
  // mark waits for the next use. The false only chooses the reason a drop logs.
  if (!_requests.empty() && !_attempts.running() && _registry) _attempts.start(_check(false));
}

void PcConnection::clearCooldown() {
  assertOnLoopThread();
  _attempts.clearCooldown();
}

}  // namespace hv

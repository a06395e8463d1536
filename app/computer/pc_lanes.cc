/*
 * Opens and keeps the numbered extra links beside the main one, whose requests share the owner's
 * mux. A lane moves from _opening to the open map, or to _failed when it cannot be made or is
 * dropped, and a failed number stays out until closeAll resets the sets for the next connection.
 * Frames and losses arrive through the link callbacks, which find the lane by its link.
 */
#include "app/computer/pc_lanes.h"

#include "app/async/diagnostic.h"
#include "app/async/scheduler.h"
#include "app/computer/poster/relay_exception.h"

namespace hv {

PcLanes::PcLanes(Owner& owner, RequestMux& requests) : _owner(owner), _requests(requests) {}

PcLanes::~PcLanes() {
  _work.cancelAll();
  // The map is emptied before the links close, so a callback from a closing one finds no lane to
  // drop.
  for (auto& [lane, link] : std::exchange(_lanes, {})) PeerLink::closeQuietly(std::move(link));
}

// Repeated calls add only what is absent: open(3) with lane 1 open and lane 2 failed starts lane 3
// alone.
void PcLanes::open(int count) {
  for (int lane = 1; lane <= count; ++lane) {
    if (_lanes.contains(lane) || _opening.contains(lane) || _failed.contains(lane)) continue;
    _opening.insert(lane);
    _work.spawn(_open(lane), "opening a lane to a computer");
  }
}

Task<void> PcLanes::_open(int lane) {
  std::unique_ptr<PeerLink> link;
  try {
    auto making = _owner.makeLane(lane);
    link = co_await std::move(making);
  } catch (const std::exception& failure) {
    printDiagnostic("lane " + std::to_string(lane) + " not opened: " + failure.what());
  }
  _opening.erase(lane);
  if (!link || !link->isOpen()) {
    _failed.insert(lane);
    PeerLink::closeQuietly(std::move(link));
    co_return;
  }
  link->attach(*this);
  _lanes[lane] = std::move(link);
  printDiagnostic("lane " + std::to_string(lane) + " open");
  _changedLater();
}

std::vector<int> PcLanes::openLanes() const {
  std::vector<int> open;
  for (const auto& [lane, link] : _lanes)
    if (link->isOpen()) open.push_back(lane);
  return open;
}

bool PcLanes::isOpen(int lane) const {
  auto found = _lanes.find(lane);
  return found != _lanes.end() && found->second->isOpen();
}

link::RequestId PcLanes::send(int lane, const link::ChannelRequest& request,
                              std::shared_ptr<PendingRequest> pending) {
  if (!isOpen(lane)) throw RelayException("lane " + std::to_string(lane) + " is not open");
  // The lane number goes along so that failLane can later fail just the requests sent here.
  return _requests.send([this, lane](const std::string& text) { sendText(lane, text); }, request,
                        std::move(pending), lane);
}

void PcLanes::sendText(int lane, const std::string& text) {
  auto found = _lanes.find(lane);
  if (found == _lanes.end()) return;
  try {
    found->second->sendText(text);
  } catch (const std::exception& failure) {
    drop(lane, std::string("sending failed: ") + failure.what());
  }
}

void PcLanes::drop(int lane, const std::string& reason) {
  auto found = _lanes.find(lane);
  if (found == _lanes.end()) return;
  // Out of the map before it closes, so a report from the closing link cannot drop it twice; the
  // requests fail after that, when openLanes no longer lists this lane.
  std::unique_ptr<PeerLink> going = std::move(found->second);
  _lanes.erase(found);
  // Not tried again on this connection: a lane that failed once is likely to again.
  _failed.insert(lane);
  PeerLink::closeQuietly(std::move(going));
  printDiagnostic("lane " + std::to_string(lane) + " dropped (" + reason + ")");
  _requests.failLane(lane, "Lost lane " + std::to_string(lane));
  _changedLater();
}

// Leaves the requests to the caller and tells no listener; PcConnection::drop fails them all right
// after.
void PcLanes::closeAll() {
  _work.cancelAll();
  _opening.clear();
  _failed.clear();
  for (auto& [lane, link] : std::exchange(_lanes, {})) PeerLink::closeQuietly(std::move(link));
}

Subscription PcLanes::onChanged(std::function<void()> listener) {
  return _changed.subscribe(std::move(listener));
}

void PcLanes::_changedLater() {
  // Never inside the callback or task that changed them: listeners may send, fail and drop.
  currentScheduler().post([self = std::weak_ptr<PcLanes*>(_self)] {
    // _self goes with this object, so a post that runs after its end finds nothing to lock.
    if (auto lanes = self.lock()) (*lanes)->_changed.notify();
  });
}

int PcLanes::_laneOf(const PeerLink& link) const {
  for (const auto& [lane, held] : _lanes)
    if (held.get() == &link) return lane;
  // 0 can mean "no lane" because numbering starts at 1.
  return 0;
}

TimePoint PcLanes::lastFrameOn(int lane) const {
  auto found = _lastFrame.find(lane);
  return found == _lastFrame.end() ? TimePoint() : found->second;
}

void PcLanes::onLinkFrame(PeerLink& link, const Bytes& frame) {
  if (const int lane = _laneOf(link)) _lastFrame[lane] = currentScheduler().now();
  _requests.onFrame(frame);
}

void PcLanes::onLinkChannelClosed(PeerLink& link) {
  if (const int lane = _laneOf(link)) drop(lane, "channel closed");
}

void PcLanes::onLinkLost(PeerLink& link, const std::string& reason) {
  if (const int lane = _laneOf(link)) drop(lane, reason);
}

}  // namespace hv

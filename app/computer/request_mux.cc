/*
 * Numbers outgoing requests and routes each answer frame back by that number. A request goes into
 * the pending map under a fresh id before its text is sent, and onFrame looks the id up again to
 * deliver data, finish or fail. An entry leaves the map before its request hears of the end,
 * because that code may call back in here and change the map.
 */
#include "app/computer/request_mux.h"

#include <glib.h>

#include <utility>
#include <vector>

#include "app/platform/gio/gobject_ptr.h"

namespace hv {
RequestMux::RequestMux(std::function<void(const std::string&)> onComputerError)
    : _onComputerError(std::move(onComputerError)) {}

std::string RequestMux::textOf(const Bytes& bytes) {
  const platform::GCharPtr valid(g_utf8_make_valid(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<gssize>(bytes.size())));
  return valid.get();
}

link::RequestId RequestMux::send(const Sender& sender, link::ChannelRequest request,
                                 std::shared_ptr<PendingRequest> pending, int lane) {
  const link::RequestId id = ++_lastId;
  request.id = id;
  // A request sent without a pending object gets an id too, but frames answering it find no entry
  // and are dropped.
  if (pending) _pending[id] = {std::move(pending), lane};
  sender(link::requestText(request));
  return id;
}

bool RequestMux::isPending(link::RequestId id,
                           const std::shared_ptr<PendingRequest>& pending) const {
  auto found = _pending.find(id);
  return found != _pending.end() && found->second.pending == pending;
}

bool RequestMux::forget(link::RequestId id, const std::shared_ptr<PendingRequest>& pending) {
  if (!isPending(id, pending)) return false;
  _pending.erase(id);
  return true;
}

void RequestMux::failAll(const std::string& message) {
  // The exchange empties the member before the first fail runs, so a request sent from inside a
  // fail lands in the new map and neither joins nor upsets this loop.
  for (auto& [id, entry] : std::exchange(_pending, {})) entry.pending->fail(message);
}

void RequestMux::failLane(int lane, const std::string& message) {
  // Collected first and failed only after the erase: a fail that sends or forgets a request would
  // otherwise change the map while erase_if walks it.
  std::vector<std::shared_ptr<PendingRequest>> failed;
  std::erase_if(_pending, [&](const auto& item) {
    if (item.second.lane != lane) return false;
    failed.push_back(item.second.pending);
    return true;
  });
  for (const auto& pending : failed) pending->fail(message);
}

void RequestMux::onFrame(const Bytes& received) {
  const auto frame = link::decodeFrame(received);
  if (!frame) return;
  auto found = _pending.find(frame->id);
  if (found == _pending.end()) return;
  // A copy of the shared pointer, since erasing the entry below may drop the map's hold on the
  // request while it is still needed.
  const auto pending = found->second.pending;
  pending->lastActivity = currentScheduler().now();
  if (frame->isError()) {
    _pending.erase(found);
    const std::string message = textOf(frame->payloadBytes());
    _onComputerError(message);
    pending->fail(message);
    return;
  }
  // Off the list before anyone hears of it: what it starts may send new requests.
  const bool last = frame->isLast();
  if (last) _pending.erase(found);
  // A frame without payload hands nothing on, yet when marked last it still finishes the request.
  if (frame->size > 0) {
    Bytes payload = frame->payloadBytes();
    if (pending->sink)
      pending->sink->push(std::move(payload));
    else if (pending->onChunk)
      pending->onChunk(std::move(payload));
    else
      pending->collected.insert(pending->collected.end(), payload.begin(), payload.end());
  }
  if (last) pending->finish();
}

}  // namespace hv

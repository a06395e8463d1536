#include "app/computer/request_mux.h"

#include <glib.h>

#include <utility>
#include <vector>

#include "app/platform/gio/gobject_ptr.h"

namespace hv {
namespace {

constexpr std::uint8_t kLastFrame = 1;
constexpr std::uint8_t kErrorFrame = 2;
constexpr std::size_t kFrameHeader = 5;

}  // namespace

RequestMux::RequestMux(std::function<void(const std::string&)> onComputerError)
    : _onComputerError(std::move(onComputerError)) {}

std::string RequestMux::textOf(const Bytes& bytes) {
  const platform::GCharPtr valid(g_utf8_make_valid(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<gssize>(bytes.size())));
  return valid.get();
}

std::int64_t RequestMux::send(const Sender& sender, const nlohmann::ordered_json& request,
                              std::shared_ptr<PendingRequest> pending, int lane) {
  const std::int64_t id = ++_lastId;
  nlohmann::ordered_json message = {{"id", id}};
  for (const auto& [name, value] : request.items()) message[name] = value;
  if (pending) _pending[id] = {std::move(pending), lane};
  sender(message.dump());
  return id;
}

bool RequestMux::isPending(std::int64_t id, const std::shared_ptr<PendingRequest>& pending) const {
  auto found = _pending.find(id);
  return found != _pending.end() && found->second.pending == pending;
}

bool RequestMux::forget(std::int64_t id, const std::shared_ptr<PendingRequest>& pending) {
  if (!isPending(id, pending)) return false;
  _pending.erase(id);
  return true;
}

void RequestMux::failAll(const std::string& message) {
  for (auto& [id, entry] : std::exchange(_pending, {})) entry.pending->fail(message);
}

void RequestMux::failLane(int lane, const std::string& message) {
  std::vector<std::shared_ptr<PendingRequest>> failed;
  std::erase_if(_pending, [&](const auto& item) {
    if (item.second.lane != lane) return false;
    failed.push_back(item.second.pending);
    return true;
  });
  for (const auto& pending : failed) pending->fail(message);
}

void RequestMux::onFrame(const Bytes& frame) {
  if (frame.size() < kFrameHeader) return;
  const std::int64_t id = (std::int64_t{frame[0]} << 24) | (std::int64_t{frame[1]} << 16) |
                          (std::int64_t{frame[2]} << 8) | std::int64_t{frame[3]};
  const std::uint8_t flags = frame[4];
  auto found = _pending.find(id);
  if (found == _pending.end()) return;
  const auto pending = found->second.pending;
  pending->lastActivity = currentScheduler().now();
  if (flags & kErrorFrame) {
    _pending.erase(found);
    const std::string message = textOf(Bytes(frame.begin() + kFrameHeader, frame.end()));
    _onComputerError(message);
    pending->fail(message);
    return;
  }
  // Off the list before anyone hears of it: what it starts may send new requests.
  const bool last = flags & kLastFrame;
  if (last) _pending.erase(found);
  if (frame.size() > kFrameHeader) {
    Bytes payload(frame.begin() + kFrameHeader, frame.end());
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

#include "plugins/webrtc/gst/loop_gate.h"

namespace hv::webrtc {

// Posting under the lock is what makes `close` final: a post that got in before it has
// reached the scheduler by the time `close` returns.
void LoopGate::post(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  if (_loop) _loop->post(std::move(fn));
}

void LoopGate::close() {
  std::lock_guard lock(_mutex);
  _loop = nullptr;
}

}  // namespace hv::webrtc

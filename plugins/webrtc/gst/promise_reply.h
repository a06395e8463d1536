// The replies of webrtcbin's negotiation steps, brought to the loop.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

#include "plugins/webrtc/gst/loop_gate.h"

namespace hv::webrtc {

/// What webrtcbin answered to one step, as plain data.
struct PromiseReply {
  /// Why the step failed; empty when it succeeded.
  std::string error;
  /// The offer or answer made, as SDP text; empty for the steps that make none.
  std::string sdp;
};

/// A promise for one webrtcbin action. webrtcbin replies on its own thread; `deliver` is
/// then called on the loop through `gate`, unless the gate closed first.
GstPromise* promiseThroughGate(std::shared_ptr<LoopGate> gate,
                               std::function<void(PromiseReply)> deliver);

}  // namespace hv::webrtc

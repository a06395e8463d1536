// Taking a webrtcbin down without holding up the loop.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <vector>

#include "app/platform/gio/gobject_ptr.h"

namespace hv::webrtc {

/// On a worker: closes the open `channels`, then gives the other side up to half a second
/// to hear that they close (a channel is closed once both sides agree), also those a caller
/// closed just before; then takes `pipeline` to NULL, which joins webrtcbin's threads, lets
/// go of everything and lowers `running`.
void tearDownAway(platform::GObjectPtr<GstElement> pipeline,
                  std::vector<platform::GObjectPtr<GstWebRTCDataChannel>> channels,
                  std::shared_ptr<std::atomic<int>> running);

}  // namespace hv::webrtc

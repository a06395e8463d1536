/*
 * Carries the answer to a webrtcbin step from the thread that gives it to the loop. The promise
 * owns a small record with the gate and the callback; when the promise changes, its reply is
 * copied into plain strings and posted through the gate. No GStreamer object crosses to the loop.
 */
#include "plugins/webrtc/gst/promise_reply.h"

#include <gst/webrtc/webrtc.h>

#include <utility>

#include "app/async/thread_handoff.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv::webrtc {
namespace {

struct PendingReply {
  std::shared_ptr<LoopGate> gate;
  std::function<void(PromiseReply)> deliver;
};

PromiseReply readReply(GstPromise* promise) {
  // The change function runs once the promise has left its pending state, so this returns at once
  // with the result.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    return {"the connection stopped before it answered", {}};
  const GstStructure* reply = gst_promise_get_reply(promise);
  // No reply structure counts as success: both strings stay empty.
  if (!reply) return {};
  PromiseReply read;
  if (gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const platform::GErrorPtr owned(error);
    read.error = platform::errorMessage(error, "the step failed");
    return read;
  }
  // A reply holds the field of the step that was asked; a missing one is skipped.
  for (const char* field : {"offer", "answer"}) {
    GstWebRTCSessionDescription* description = nullptr;
    if (!gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                           nullptr))
      continue;
    read.sdp = platform::GCharPtr(gst_sdp_message_as_text(description->sdp)).get();
    gst_webrtc_session_description_free(description);
  }
  return read;
}

// Runs on webrtcbin's thread, or on the caller's when webrtcbin answers at once.
void onReplied(GstPromise* promise, gpointer data) {
  const CallbackData scope(data);
  const auto& pending = *static_cast<PendingReply*>(data);
  // The reply is read before the post, while the promise is valid. The callback is copied because
  // the record goes with the promise.
  pending.gate->post([deliver = pending.deliver, reply = readReply(promise)]() mutable {
    deliver(std::move(reply));
  });
}

}  // namespace

GstPromise* promiseThroughGate(std::shared_ptr<LoopGate> gate,
                               std::function<void(PromiseReply)> deliver) {
  auto* pending = new PendingReply{std::move(gate), std::move(deliver)};
  handOver(pending);
  return gst_promise_new_with_change_func(onReplied, pending, [](gpointer data) {
    takeOver(data);
    delete static_cast<PendingReply*>(data);
  });
}

}  // namespace hv::webrtc

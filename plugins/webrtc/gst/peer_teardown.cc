/*
 * Ends a connection on a worker, where it may sleep and wait without stalling the loop. The
 * teardown owns the pipeline and the channel objects it is given, so they live until it has closed
 * the channels, waited for them and stopped the pipeline. Only then does the count of running
 * connections fall.
 */
#include "plugins/webrtc/gst/peer_teardown.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/async/background.h"

namespace hv::webrtc {
namespace {

// Checked every 5 ms, this allows at most 100 sleeps.
constexpr auto kCloseGrace = std::chrono::milliseconds(500);
constexpr auto kCloseCheck = std::chrono::milliseconds(5);

GstWebRTCDataChannelState readyState(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state{};
  g_object_get(channel, "ready-state", &state, nullptr);
  return state;
}

struct Teardown {
  platform::GObjectPtr<GstElement> pipeline;
  std::vector<platform::GObjectPtr<GstWebRTCDataChannel>> channels;
  std::shared_ptr<std::atomic<int>> running;

  void run() {
    // A channel closed just before its connection is still closing: wait for it too.
    std::erase_if(channels, [](const auto& channel) {
      const auto state = readyState(channel.get());
      // A channel still connecting is dropped from the list: nothing here closes it, so waiting
      // for it would use up the grace.
      return state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN &&
             state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING;
    });
    for (const auto& channel : channels)
      if (readyState(channel.get()) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        gst_webrtc_data_channel_close(channel.get());
    // A peer that vanished never agrees, hence the bound.
    const auto allClosed = [this] {
      return std::all_of(channels.begin(), channels.end(), [](const auto& channel) {
        return readyState(channel.get()) == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
      });
    };
    for (auto waited = std::chrono::milliseconds(0); waited < kCloseGrace && !allClosed();
         waited += kCloseCheck)
      std::this_thread::sleep_for(kCloseCheck);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // References go before the count falls, so whoever sees the lower count knows this teardown
    // has let go of them.
    channels.clear();
    pipeline.reset();
    --*running;
  }
};

}  // namespace

void tearDownAway(platform::GObjectPtr<GstElement> pipeline,
                  std::vector<platform::GObjectPtr<GstWebRTCDataChannel>> channels,
                  std::shared_ptr<std::atomic<int>> running) {
  // Shared, so copies of the closure mean the same teardown.
  auto teardown =
      std::make_shared<Teardown>(std::move(pipeline), std::move(channels), std::move(running));
  runOnWorker([teardown] { teardown->run(); });
}

}  // namespace hv::webrtc

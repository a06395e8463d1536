#include "plugins/media/gst/replay_gain.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace hv::media {

struct ReplayGain::State {
  std::mutex lock;
  platform::Levelling mode;
  std::optional<double> trackGain, trackPeak, albumGain, albumPeak;
  // Owned by the pipeline, which outlives every probe call.
  GstElement* volume = nullptr;

  // With the lock held.
  void apply() {
    std::optional<double> gain = trackGain, peak = trackPeak;
    if (mode == platform::Levelling::album && albumGain) {
      gain = albumGain;
      peak = albumPeak;
    }
    double linear = 1.0;
    if (mode != platform::Levelling::off && gain) {
      linear = std::pow(10.0, *gain / 20.0);
      if (peak && *peak > 0) linear = std::min(linear, 1.0 / *peak);
    }
    g_object_set(volume, "volume", std::clamp(linear, 0.0, 10.0), nullptr);
  }
};

namespace {

void take(const GstTagList* tags, const char* tag, std::optional<double>& into) {
  double value = 0;
  if (gst_tag_list_get_double(tags, tag, &value)) into = value;
}

// On the streaming thread, in the stream's order.
GstPadProbeReturn onEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& state = **static_cast<std::shared_ptr<ReplayGain::State>*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  const std::lock_guard guard(state.lock);
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    state.trackGain.reset();
    state.trackPeak.reset();
    state.albumGain.reset();
    state.albumPeak.reset();
    state.apply();
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    take(tags, GST_TAG_TRACK_GAIN, state.trackGain);
    take(tags, GST_TAG_TRACK_PEAK, state.trackPeak);
    take(tags, GST_TAG_ALBUM_GAIN, state.albumGain);
    take(tags, GST_TAG_ALBUM_PEAK, state.albumPeak);
    state.apply();
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

ReplayGain::ReplayGain(platform::Levelling mode)
    : _element(gst_element_factory_make("volume", nullptr)), _state(std::make_shared<State>()) {
  if (!_element) throw std::runtime_error("GStreamer has no volume element");
  gst_object_ref_sink(_element);
  _state->mode = mode;
  _state->volume = _element;
  GstPad* pad = gst_element_get_static_pad(_element, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onEvent,
                    new std::shared_ptr<State>(_state),
                    [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  gst_object_unref(pad);
}

ReplayGain::~ReplayGain() {
  gst_object_unref(_element);
}

void ReplayGain::setMode(platform::Levelling mode) {
  const std::lock_guard guard(_state->lock);
  _state->mode = mode;
  _state->apply();
}

}  // namespace hv::media

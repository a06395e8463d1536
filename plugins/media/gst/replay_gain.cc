/*
 * Turns loudness figures into the linear setting of a volume element. A probe on the element's
 * sink pad collects gains and peaks from tag events on the streaming thread, while `expect` leaves
 * the next stream's measurement ready for the stream start that puts it to use. Each change of
 * figures or mode works the volume out again. Both threads meet in one State, under its lock.
 */
#include "plugins/media/gst/replay_gain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace hv::media {

struct ReplayGain::State {
  std::mutex lock;
  platform::Levelling mode;
  std::optional<double> trackGain, trackPeak, albumGain, albumPeak;
  // The measured pair serves the current stream; the expected pair waits for the next one.
  std::optional<platform::Loudness> measured, expected, measuredAlbum, expectedAlbum;
  // Owned by the pipeline, which outlives every probe call.
  GstElement* volume = nullptr;

  // With the lock held.
  void apply() {
    std::optional<double> gain = trackGain, peak = trackPeak;
    // Gain and peak fall back separately: a tagged gain without a tagged peak is still limited by
    // the measured peak.
    if (!gain && measured) gain = measured->gainDb();
    if (!peak && measured) peak = measured->peak;
    // A tagged album gain brings its own peak, or no limit if it has none. A measured album gain
    // gives way to a tagged track gain.
    if (mode == platform::Levelling::album && albumGain) {
      gain = albumGain;
      peak = albumPeak;
    } else if (mode == platform::Levelling::album && !trackGain && measuredAlbum) {
      gain = measuredAlbum->gainDb();
      peak = measuredAlbum->peak;
    }
    double linear = 1.0;
    if (mode != platform::Levelling::off && gain) {
      // For example, +6 dB gives about 2.0, but a peak of 0.8 limits it to 1 / 0.8 = 1.25.
      linear = std::pow(10.0, *gain / 20.0);
      if (peak && *peak > 0) linear = std::min(linear, 1.0 / *peak);
    }
    // The element's volume property accepts 0 to 10, so gains above +20 dB end there.
    g_object_set(volume, "volume", std::clamp(linear, 0.0, 10.0), nullptr);
  }
};

namespace {

// An absent tag leaves the earlier value, as a stream may spread its tags over several events.
void take(const GstTagList* tags, const char* tag, std::optional<double>& into) {
  double value = 0;
  if (gst_tag_list_get_double(tags, tag, &value)) into = value;
}

// R128_TRACK_GAIN of Opus and Vorbis comments, which GStreamer hands on as an extended
// comment: a whole number of 1/256 dB relative to −23 LUFS, so 5 dB under our reference.
void takeR128(const GstTagList* tags, std::optional<double>& into) {
  static constexpr std::string_view kKey = "R128_TRACK_GAIN=";
  const guint count = gst_tag_list_get_tag_size(tags, GST_TAG_EXTENDED_COMMENT);
  for (guint i = 0; i < count; ++i) {
    const gchar* comment = nullptr;
    if (!gst_tag_list_peek_string_index(tags, GST_TAG_EXTENDED_COMMENT, i, &comment)) continue;
    const std::string_view text = comment;
    if (text.size() <= kKey.size() || g_ascii_strncasecmp(comment, kKey.data(), kKey.size()) != 0)
      continue;
    const std::string_view number = text.substr(kKey.size());
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole rest must be a number within signed 16 bits. For example, -1280 gives -5 + 5 = 0
    // dB.
    if (error != std::errc{} || end != number.data() + number.size() || value < -32768 ||
        value > 32767)
      continue;
    into = value / 256.0 + 5.0;
  }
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
    // Moved out, not copied, so a measurement levels one stream and cannot leak into the one
    // after.
    state.measured = std::exchange(state.expected, std::nullopt);
    state.measuredAlbum = std::exchange(state.expectedAlbum, std::nullopt);
    state.apply();
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    // A ReplayGain track gain, where both are given, is the one the tagger meant for us.
    if (!state.trackGain) takeR128(tags, state.trackGain);
    // Must follow takeR128, whose value it overwrites when both tags are present.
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
  // The new element's reference is floating; sinking it makes it ours, apart from the one its bin
  // takes.
  gst_object_ref_sink(_element);
  _state->mode = mode;
  _state->volume = _element;
  GstPad* pad = gst_element_get_static_pad(_element, "sink");
  // The probe owns a shared_ptr of its own, freed with the probe, so State can outlive this
  // object.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onEvent,
                    new std::shared_ptr<State>(_state),
                    [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  gst_object_unref(pad);
}

ReplayGain::~ReplayGain() {
  gst_object_unref(_element);
}

// Only stores the figures: the playing stream keeps its gain until the next stream start.
void ReplayGain::expect(State& state, std::optional<platform::Loudness> loudness,
                        std::optional<platform::Loudness> albumLoudness) {
  const std::lock_guard guard(state.lock);
  state.expected = loudness;
  state.expectedAlbum = albumLoudness;
}

void ReplayGain::setMode(platform::Levelling mode) {
  const std::lock_guard guard(_state->lock);
  _state->mode = mode;
  _state->apply();
}

}  // namespace hv::media

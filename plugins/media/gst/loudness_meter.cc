/*
 * Runs a private GStreamer pipeline that decodes one file to interleaved 32-bit floats, pulls the
 * samples on the calling thread and feeds them to libebur128. The meter can only be made once the
 * first sample tells the channel count and rate. A result is given only after the sink has reached
 * end of stream, so a file that fails halfway is not judged by its first part.
 */
#include "plugins/media/gst/loudness_meter.h"

#include <ebur128.h>
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <cmath>
#include <memory>

namespace hv::media {
namespace {

struct MeterDeleter {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

struct SampleDeleter {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SampleRef = std::unique_ptr<GstSample, SampleDeleter>;

// Whether the pipeline stopped on an error (a decoder's failure leaves the sink waiting).
bool failed(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  // Does not wait. The error is taken off the bus, so a second call would not see it again.
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (!message) return false;
  gst_message_unref(message);
  return true;
}

// Ends the pipeline whatever way the measurement leaves.
struct Stopped {
  GstElement* pipeline;
  ~Stopped() {
    // An element must be in NULL before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};

}  // namespace

std::optional<platform::Loudness> measureLoudness(const std::string& path) {
  // Safe from any thread and again after the first time.
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // No clock and no sync: the samples come as fast as the decoder makes them.
  GstElement* made = gst_parse_launch(
      "filesrc name=src ! decodebin ! audioconvert ! "
      "audio/x-raw,format=F32LE,layout=interleaved ! "
      "appsink name=sink sync=false max-buffers=8",
      &error);
  if (!made) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // GStreamer may hand back a pipeline and an error together, so both paths free the error.
  if (error) g_error_free(error);
  const Stopped stopped{made};
  GstElement* src = gst_bin_get_by_name(GST_BIN(made), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sinkElement = gst_bin_get_by_name(GST_BIN(made), "sink");
  auto* sink = GST_APP_SINK(sinkElement);
  gst_object_unref(sinkElement);  // the pipeline keeps it
  if (gst_element_set_state(made, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::nullopt;

  Meter meter;
  unsigned channels = 0;
  for (;;) {
    SampleRef sample(gst_app_sink_try_pull_sample(sink, 100 * GST_MSECOND));
    // A null sample can mean end of stream, an error or just 100 ms without data; only the last
    // goes round again.
    if (!sample) {
      if (gst_app_sink_is_eos(sink) || failed(made)) break;
      continue;
    }
    if (!meter) {
      GstAudioInfo info;
      if (!gst_audio_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return std::nullopt;
      channels = unsigned(GST_AUDIO_INFO_CHANNELS(&info));
      meter.reset(ebur128_init(channels, unsigned(GST_AUDIO_INFO_RATE(&info)),
                               EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK));
      if (!meter) return std::nullopt;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    // A frame is one sample of each channel: 8192 stereo bytes make 8192 / (4 * 2) = 1024 frames.
    const std::size_t frames = map.size / (sizeof(float) * channels);
    ebur128_add_frames_float(meter.get(), reinterpret_cast<const float*>(map.data), frames);
    gst_buffer_unmap(buffer, &map);
  }
  if (!meter || !gst_app_sink_is_eos(sink)) return std::nullopt;
  double lufs = 0;
  // Silence measures as minus infinity with a success code, hence the check for a finite value.
  if (ebur128_loudness_global(meter.get(), &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
    return std::nullopt;
  double peak = 0;
  // The loudest channel sets the peak, where 1.0 is full scale.
  for (unsigned channel = 0; channel < channels; ++channel) {
    double channelPeak = 0;
    if (ebur128_sample_peak(meter.get(), channel, &channelPeak) == EBUR128_SUCCESS)
      peak = std::max(peak, channelPeak);
  }
  return platform::Loudness{lufs, peak};
}

}  // namespace hv::media

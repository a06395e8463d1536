// Loudness levelling inside a pipeline: a volume element set from each stream's ReplayGain
// tags (or a measured loudness), as the stream's events pass it.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <optional>

#include "app/platform/audio_player.h"

namespace hv::media {

/// Makes the element that levels one playbin's audio (its audio filter) and keeps its gain
/// in step with the tags of the stream passing through, from the streaming thread: a new
/// stream (a gapless next input) starts with the gain of its measured loudness, or none,
/// until its own tags arrive. Gains are the tags' (ReplayGain relative to −18 LUFS,
/// R128_TRACK_GAIN relative to −23 LUFS), limited so that the peak stays at or below full
/// scale; a stream without tags or measurement passes unchanged. Created on the loop; the mode may
/// be changed from the loop while the pipeline plays.
class ReplayGain {
 public:
  explicit ReplayGain(platform::Levelling mode);
  ~ReplayGain();
  ReplayGain(const ReplayGain&) = delete;
  ReplayGain& operator=(const ReplayGain&) = delete;

  /// The element, for the playbin to take (this keeps a reference of its own).
  GstElement* element() const { return _element; }
  void setMode(platform::Levelling mode);

  struct State;
  /// The shared state, for a thread that readies the next stream.
  const std::shared_ptr<State>& state() const { return _state; }
  /// The measured loudness of the stream that begins next, which levels it when its tags
  /// carry no gain. Any thread.
  static void expect(State& state, std::optional<platform::Loudness> loudness,
                     std::optional<platform::Loudness> albumLoudness);

 private:
  GstElement* _element;
  std::shared_ptr<State> _state;
};

}  // namespace hv::media

// Loudness levelling inside a pipeline: a volume element set from each stream's ReplayGain
// tags, as the stream's events pass it.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "app/platform/audio_player.h"

namespace hv::media {

/// Makes the element that levels one playbin's audio (its audio filter) and keeps its gain
/// in step with the tags of the stream passing through, from the streaming thread: a new
/// stream (a gapless next input) starts without gain until its own tags arrive. Gains are
/// the tags' (relative to −18 LUFS), limited so that the tagged peak stays at or below
/// full scale; a stream without tags passes unchanged. Created on the loop; the mode may be
/// changed from the loop while the pipeline plays.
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

 private:
  GstElement* _element;
  std::shared_ptr<State> _state;
};

}  // namespace hv::media

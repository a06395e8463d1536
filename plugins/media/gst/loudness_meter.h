// EBU R128 loudness of a whole audio file, decoded by GStreamer and measured by libebur128.
#pragma once

#include <optional>
#include <string>

#include "app/platform/loudness_meter.h"

namespace hv::media {

/// Decodes the file at `path` as fast as it can and gives its integrated loudness and its
/// largest sample; none when the file holds no audio this process can decode or is too
/// short or silent to have a loudness. Blocks: call it on a background worker. Any thread.
std::optional<platform::Loudness> measureLoudness(const std::string& path);

/// The facility over `measureLoudness`.
class GstLoudnessMeter final : public platform::LoudnessMeter {
 public:
  std::optional<platform::Loudness> measure(const std::string& path) const override {
    return measureLoudness(path);
  }
};

}  // namespace hv::media

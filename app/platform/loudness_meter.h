// Loudness: what levelling needs to know of a song, and the facility that measures it.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace hv::platform {

/// A song's measured loudness: EBU R128 integrated loudness and its largest sample.
struct Loudness {
  static constexpr double kLevellingReferenceLufs = -18.0;

  double integratedLufs = 0;
  /// As a share of full scale (1 = 0 dBFS).
  double peak = 0;

  /// The levelling gain in dB that brings the song to −18 LUFS, cut so that the peak stays
  /// at or below full scale.
  double gainDb() const {
    const double wanted = kLevellingReferenceLufs - integratedLufs;
    return peak > 0 ? std::min(wanted, -20.0 * std::log10(peak)) : wanted;
  }
};

/// Measures whole audio files (the media plugin provides the desktop one). Thread-safe;
/// `measure` blocks, so it is called on background workers only.
class LoudnessMeter {
 public:
  static constexpr const char* kFacility = "loudness-meter";
  virtual ~LoudnessMeter() = default;
  /// None when the file holds no audio that can be decoded, or too little to measure.
  virtual std::optional<Loudness> measure(const std::string& path) const = 0;
};

}  // namespace hv::platform

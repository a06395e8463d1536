// Loudness: what levelling needs to know of a song, and the facility that measures it.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// The loudness of songs played one after another (an album) from each one's loudness and
/// length: the length-weighted mean of their energies, and the largest peak. It is what a
/// measurement of the whole would give while no song is quiet enough to fall under the
/// whole's relative gate. None for no songs.
inline std::optional<Loudness> combinedLoudness(
    const std::vector<std::pair<Loudness, double>>& songsAndSeconds) {
  double energy = 0, seconds = 0, peak = 0;
  for (const auto& [loudness, length] : songsAndSeconds) {
    energy += length * std::pow(10.0, loudness.integratedLufs / 10.0);
    seconds += length;
    peak = std::max(peak, loudness.peak);
  }
  if (seconds <= 0 || energy <= 0) return std::nullopt;
  return Loudness{10.0 * std::log10(energy / seconds), peak};
}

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

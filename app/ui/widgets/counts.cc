/*
 * Turns counts into the words shown on screen; every number goes through wholeNumber for its
 * commas.
 */
#include "app/ui/widgets/counts.h"

namespace hv {

// Commas go in from the right, so an insertion does not shift the places still to come: 1234567
// becomes "1234,567", then "1,234,567". The index is signed because it may drop below zero, as
// from 2 to -1 for 15031.
std::string wholeNumber(std::size_t count) {
  std::string digits = std::to_string(count);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string countText(std::size_t count, const std::string& one, const std::string& many) {
  return wholeNumber(count) + " " + (count == 1 ? one : many);
}

std::string songCount(std::size_t count) {
  return countText(count, "song", "songs");
}

std::string albumCount(std::size_t count) {
  return countText(count, "album", "albums");
}

std::string scanProgressText(std::size_t scanned, std::size_t total) {
  if (total == 0)
    return scanned == 0 ? std::string("Looking for songs\u2026")
                        : "Looking for songs\u2026 " + wholeNumber(scanned) + " found";
  return "Reading " + wholeNumber(scanned) + " of " + wholeNumber(total) + "\u2026";
}

std::string loudnessProgressText(std::size_t measured, std::size_t total) {
  return "Measuring loudness " + wholeNumber(measured) + " of " + wholeNumber(total) + "\u2026";
}

}  // namespace hv

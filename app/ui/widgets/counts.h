// Counts as every screen writes them: "1 song", "2 songs", "15,031 songs", and the words of
// a scan in progress.
#pragma once

#include <cstddef>
#include <string>

namespace hv {

/// `count` with a comma between thousands: "15,031".
std::string wholeNumber(std::size_t count);
/// `count` followed by `one` when it is exactly 1, else by `many`.
std::string countText(std::size_t count, const std::string& one, const std::string& many);
/// "1 song", "{n} songs".
std::string songCount(std::size_t count);
/// "1 album", "{n} albums".
std::string albumCount(std::size_t count);
/// How far a scan of the music folders is: "Looking for songs…" while they are being
/// counted ("… 1,200 found" once some are), then "Reading 1,234 of 15,031…".
std::string scanProgressText(std::size_t scanned, std::size_t total);
/// The words of the scan line while songs' loudness is measured after a scan.
std::string loudnessProgressText(std::size_t measured, std::size_t total);

}  // namespace hv

// The tracks of an XSPF playlist, read by a scanner that passes over each byte once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

/// One `<track>` of an XSPF playlist; texts with their entities and CDATA read.
struct XspfTrack {
  std::string location;
  std::optional<std::string> title;
  std::optional<std::string> creator;
  /// `<duration>` in milliseconds, when it is a whole number.
  std::optional<std::int64_t> durationMs;
};

/// Whether `text` is an XML document whose root element is a `playlist`.
bool looksLikeXspf(std::string_view text);

/// Every `<track>` with a `<location>`, in order. Element names match with any namespace
/// prefix; only a track's own children count (not those inside its `<extension>`), and
/// of several `<location>`s the first. Comments, processing instructions and anything that
/// is no tag are passed over; a text cut short ends the list where it stops.
std::vector<XspfTrack> xspfTracks(std::string_view text);

}  // namespace hv

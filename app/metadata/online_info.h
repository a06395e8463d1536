// OnlineInfo: song details found online.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv {

/// Immutable details of one song as MusicBrainz knows it.
struct OnlineInfo {
  /// Title of the release the recording was found on.
  std::optional<std::string> album{};
  std::optional<std::string> releaseId{};
  std::optional<std::string> releaseGroupId{};
  /// As MusicBrainz writes it: 1969, 1969-09 or 1969-09-26.
  std::optional<std::string> date{};
  /// Up to two tag names of the recording, in MusicBrainz's order.
  std::vector<std::string> tags{};

  /// The first four characters of `date` when it has at least four.
  std::optional<std::string> year() const {
    if (!date || date->size() < 4) return std::nullopt;
    return date->substr(0, 4);
  }
};

}  // namespace hv

// Where a computer's song lives: the "hvlk://" path every synced song carries names the
// computer and the song, so any later use of the track finds its way back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/library/track.h"

namespace hv {

/// The parsed form of "hvlk://" + computer + "/" + folders + track identifier + extension.
struct PcTrackRef {
  static constexpr std::string_view kScheme = "hvlk://";

  std::string computerId;
  std::string trackId;
  /// With its dot (".flac"), or empty.
  std::string extension;

  static std::optional<PcTrackRef> parse(std::string_view path);
  /// The path of a computer's song; the folder (its segments percent-encoded) only serves
  /// display and grouping, the identifier and extension are used as the computer gave them.
  static std::string pathFor(std::string_view computerId, std::string_view folder,
                             std::string_view trackId, std::string_view extension);
  /// The library's source name for all of one computer's songs.
  static std::string sourceFor(std::string_view computerId);

  bool operator==(const PcTrackRef&) const = default;
};

/// The track made of one record of a computer's song list. Raises `TrackFormatError` with a
/// sentence naming the record (its place in the list) when "id" is missing or a member has
/// the wrong type.
Track trackFromRecord(const nlohmann::json& record, std::size_t place, std::string_view computerId,
                      std::string_view computerName);

}  // namespace hv

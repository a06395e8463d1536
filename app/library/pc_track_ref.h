// Where a computer's song lives: the "hvlk://" path every synced song carries names the
// computer and the song, so any later use of the track finds its way back. The library
// decides a song's kind by it; the computer link builds and reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/library/track.h"

namespace hv {

/// The parsed form of "hvlk://" + computer + "/" + folders + track identifier + extension.
struct PcTrackRef {
  /// What every computer's song path and every computer's source name starts with.
  static constexpr std::string_view kScheme = "hvlk://";

  std::string computerId;
  std::string trackId;
  /// With its dot (".flac"), or empty.
  std::string extension;

  /// Whether a path or a library source name belongs to a computer.
  static bool isPcPath(std::string_view pathOrSource) noexcept {
    return pathOrSource.starts_with(kScheme);
  }
  static std::optional<PcTrackRef> parse(std::string_view path);
  /// Where a track lives when it is a computer's song.
  static std::optional<PcTrackRef> of(const Track& track) { return parse(track.path()); }
  /// The path of a computer's song; the folder (its segments percent-encoded) only serves
  /// display and grouping, the identifier and extension are used as the computer gave them.
  static std::string pathFor(std::string_view computerId, std::string_view folder,
                             std::string_view trackId, std::string_view extension);
  /// The library's source name for all of one computer's songs.
  static std::string sourceFor(std::string_view computerId);

  bool operator==(const PcTrackRef&) const = default;
};

}  // namespace hv

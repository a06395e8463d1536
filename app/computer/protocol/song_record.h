// One song of a computer's list as it travels to the app: written by the computer, read by
// the app.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace hv::link {

/// A measured loudness: integrated loudness in LUFS and the sample peak (1.0: full scale).
struct SongLoudness {
  double integratedLufs = 0;
  double peak = 0;
};

/// A song's record. Texts are as the computer sent them (missing ones empty); numbers
/// missing are 0.
struct SongRecord {
  /// The music folder's name and the folders below it ("Music/Rock/Album").
  std::string folder{};
  /// Never empty and never holding "/".
  std::string id{};
  /// With its dot (".flac"), or empty.
  std::string extension{};
  std::string title{}, artist{}, album{}, genre{};
  int trackNumber = 0;
  int discNumber = 0;
  std::optional<int> year{};
  std::int64_t durationMs = 0;
  std::int64_t sizeBytes = 0;
  bool tagged = false;
  /// Older computers do not measure.
  std::optional<SongLoudness> loudness{};
};

/// The record's JSON: {"f", "id", "ext", "t", "ar", "al", "g", "n", "d", "y" (when known),
/// "ms", "sz", "tg", "lu": {"i", "pk"} (when measured)} in that order; the loudness rounded
/// (0.01 LU, 0.0001 of the peak), so a record's digest does not follow float noise.
nlohmann::ordered_json songRecordJson(const SongRecord& record);

/// A record that cannot be read; the text says why, as in "its \"t\" isn’t text".
class MalformedSongRecord : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads a record; raises `MalformedSongRecord` when it is no object, has no "id" (or one
/// holding "/"), or a member has the wrong type. A null member counts as missing; numbers
/// are cut to whole ones within their range; a loudness that is not one is left out.
SongRecord readSongRecord(const nlohmann::json& record);

}  // namespace hv::link

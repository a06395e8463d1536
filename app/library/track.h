// Track: one playable song, wherever it lives, identified by its path.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/loudness_meter.h"
#include "app/platform/media_session.h"

namespace hv {

/// Raised when a stored track lacks one of its required texts.
class TrackFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// An immutable song record; a changed track is a new one made by `copyWith`. Equal (and
/// hashed) by `path` alone, whose start tells the kind of place the song lives in.
class Track {
 public:
  struct Fields {
    std::string path{}, title{}, artist{}, album{}, genre{};
    int trackNumber = 0;
    int discNumber = 0;
    std::optional<int> year{};
    std::int64_t durationMs = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;
    bool tagged = false;
    std::optional<std::string> source{};
    bool live = false;
    bool probed = false;
    /// The measured loudness; NaN while not measured. Floats keep the record small.
    float loudnessLufs = NAN;
    float loudnessPeak = 0;
  };

  /// The values `copyWith` may change; an unset one keeps the old value.
  struct Changes {
    std::optional<std::string> title{}, artist{}, album{}, genre{};
    std::optional<int> trackNumber{}, discNumber{}, year{};
    std::optional<std::int64_t> durationMs{};
    std::optional<bool> tagged{};
  };

  /// Thread-safe. The texts albums and playlists share (artist, album, genre, source) are
  /// taken from a song alive that has the same ones, and only copied when none has: from an
  /// rvalue only the path and title are moved out, the other texts are left as they were.
  explicit Track(Fields&& fields);
  explicit Track(const Fields& fields);

  static Track fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  /// A copy with the given changes; `probed` is always true on the copy.
  Track copyWith(const Changes& changes) const;
  /// A copy that differs only in its measured loudness.
  Track withLoudness(const platform::Loudness& loudness) const;

  const std::string& path() const { return _f.path; }
  const std::string& title() const { return _f.title; }
  const std::string& artist() const { return _shared->artist; }
  const std::string& album() const { return _shared->album; }
  const std::string& genre() const { return _shared->genre; }
  int trackNumber() const { return _f.trackNumber; }
  int discNumber() const { return _f.discNumber; }
  const std::optional<int>& year() const { return _f.year; }
  std::int64_t durationMs() const { return _f.durationMs; }
  std::int64_t sizeBytes() const { return _f.sizeBytes; }
  std::int64_t modifiedMs() const { return _f.modifiedMs; }
  bool tagged() const { return _f.tagged; }
  const std::optional<std::string>& source() const { return _shared->source; }
  bool live() const { return _f.live; }
  bool probed() const { return _f.probed; }
  /// None while the song has not been measured.
  std::optional<platform::Loudness> loudness() const {
    if (std::isnan(_f.loudnessLufs)) return std::nullopt;
    return platform::Loudness{_f.loudnessLufs, _f.loudnessPeak};
  }

  /// None when the length is unknown (`durationMs` below 1).
  std::optional<std::chrono::milliseconds> duration() const;
  /// The path before its last "/"; the whole path when that "/" is missing or first.
  std::string folder() const;
  /// The album in lower case, "::", and the folder: equal keys make one album.
  std::string albumKey() const;

  bool isRemote() const;
  bool isSftp() const;
  bool isPc() const;
  bool isContent() const;
  bool isNetwork() const { return isRemote() || isSftp() || isPc(); }

  platform::MediaItem toMediaItem() const;

  bool operator==(const Track& other) const { return _f.path == other._f.path; }

  /// The texts whole albums and playlists share, held once for all their songs.
  struct SharedTexts {
    std::string artist, album, genre;
    std::optional<std::string> source;
  };

 private:
  Track(std::string path, std::string title, const Fields& rest);
  static std::shared_ptr<const SharedTexts> _sharedTexts(const Fields& fields);
  Fields _fields() const;

  // What is the song's own; the rest of its texts are shared with every song alive that
  // has the same ones, so that 100,000 songs hold a few thousand copies of them.
  struct Own {
    std::string path, title;
    std::int64_t durationMs, sizeBytes, modifiedMs;
    int trackNumber, discNumber;
    std::optional<int> year;
    // NaN while not measured. Floats keep the record small.
    float loudnessLufs, loudnessPeak;
    bool tagged, live, probed;
  };
  Own _f;
  std::shared_ptr<const SharedTexts> _shared;
};

using TrackRef = std::shared_ptr<const Track>;

/// The text from the last "." of `path` to its end, in lower case, when that "." comes after
/// the last "/"; otherwise empty.
std::string pathExtension(std::string_view path);
/// The content type a player expects for an audio file, by the extension of its path.
std::string audioContentType(std::string_view path);

/// Full Unicode lower-casing of UTF-8 text (invalid bytes are replaced first).
std::string lowerCase(std::string_view text);
/// `lowerCase(text)` appended to `out`, without a string of its own.
void appendLowerCase(std::string& out, std::string_view text);

}  // namespace hv

template <>
struct std::hash<hv::Track> {
  std::size_t operator()(const hv::Track& track) const noexcept {
    return std::hash<std::string>()(track.path());
  }
};

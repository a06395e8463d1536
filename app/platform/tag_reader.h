// The general tag reader for audio files on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"

namespace hv::platform {

/// What a file's tags say; every value may be missing.
struct FileTags {
  std::optional<std::string> title{}, artist{}, album{}, albumArtist{};
  std::vector<std::string> genres{};
  std::optional<int> trackNumber{}, discNumber{}, year{};
  std::optional<long> durationMs{};
  std::optional<Bytes> picture{};
  std::string pictureMimeType{};
};

/// Reads tags of many formats. Blocking: call it from a background worker. Thread-safe.
class TagReader {
 public:
  static constexpr const char* kFacility = "tag-reader";
  virtual ~TagReader() = default;
  /// None when the file cannot be read as audio.
  virtual std::optional<FileTags> read(const std::filesystem::path& file,
                                       bool withPicture) const = 0;
};

}  // namespace hv::platform

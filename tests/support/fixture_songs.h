// Songs made in memory and a tag reader that finds nothing, for tests and benchmarks that
// need a Library or a list of songs without files behind them; and small tagged song files
// for those that scan a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/library/track.h"
#include "app/platform/tag_reader.h"
#include "tests/library/tag_bytes.h"

namespace hv::test {

class NoTags final : public platform::TagReader {
 public:
  std::optional<platform::FileTags> read(const std::filesystem::path&, bool) const override {
    return std::nullopt;
  }
};

inline TrackRef songAt(const std::string& path, const std::string& title, std::int64_t durationMs) {
  Track::Fields fields;
  fields.path = path;
  fields.title = title;
  fields.durationMs = durationMs;
  return std::make_shared<const Track>(std::move(fields));
}

/// Writes a short MP3 file at `path` (its folders made as needed) with an ID3v2.3 title,
/// artist and album.
inline void writeSongFile(const std::filesystem::path& path, std::string_view title,
                          std::string_view artist, std::string_view album) {
  using namespace tag_bytes;
  const Bytes frames = id3Frame(3, "TIT2", latin1Body(title)) +
                       id3Frame(3, "TPE1", latin1Body(artist)) +
                       id3Frame(3, "TALB", latin1Body(album));
  const Bytes bytes = id3Tag(3, frames) + audioFrames(40);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace hv::test

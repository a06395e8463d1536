// Songs made in memory and a tag reader that finds nothing, for tests and benchmarks that
// need a Library or a list of songs without files behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/library/track.h"
#include "app/platform/tag_reader.h"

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

}  // namespace hv::test

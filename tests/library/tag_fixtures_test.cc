// The songs of tests/library/tag_fixtures.h, each read as a correct reader reads it: by the
// probe from memory, and from files on disk as a folder scan reads them.
#include "tests/library/tag_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/library/tag_reading.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

using namespace tag_fixtures;

std::string fileName(const Fixture& fixture) {
  return fixture.name + (fixture.isFlac ? ".flac" : ".mp3");
}

TEST(TagFixturesTest, TheProbeReadsEachFromTheStartAndTheEndOfTheFile) {
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    const ByteView file(fixture.file);
    const auto tags = probeWithEndTag(file, file.last(kId3v1Size), file.size());
    ASSERT_TRUE(tags);
    expectTags(*tags, fixture.expected);
  }
}

// A reader that knows no format, as when the general reader fails on a file: the scan's
// probe of the file then reads everything.
struct NoTagReader final : platform::TagReader {
  std::optional<platform::FileTags> read(const std::filesystem::path&, bool) const override {
    return std::nullopt;
  }
};

TEST(TagFixturesTest, LocalFilesReadTheSameWithOrWithoutTheGeneralReader) {
  test::TempFolder folder;
  std::vector<std::string> paths;
  const std::vector<Fixture> all = fixtures();
  for (const Fixture& fixture : all) {
    paths.push_back((folder.path() / fileName(fixture)).string());
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(fixture.file.data()),
               static_cast<std::streamsize>(fixture.file.size()));
  }
  const platform::TagLibTagReader general;
  const NoTagReader none;
  for (const platform::TagReader* reader : {static_cast<const platform::TagReader*>(&general),
                                            static_cast<const platform::TagReader*>(&none)}) {
    SCOPED_TRACE(reader == &general ? "general reader" : "probe alone");
    const std::vector<Track> tracks = readTagsInIsolate(paths, *reader);
    ASSERT_EQ(tracks.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(all[i].name);
      expectTrack(tracks[i], all[i].expected);
      EXPECT_TRUE(tracks[i].tagged());
    }
  }
}

}  // namespace
}  // namespace hv

#include "app/library/pc_track_ref.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(PcTrackRefTest, PathsNameTheComputerAndTheSongAndParseBack) {
  EXPECT_EQ(PcTrackRef::pathFor("a1", "Music/Rock and Roll", "42", ".mp3"),
            "hvlk://a1/Music/Rock%20and%20Roll/42.mp3");
  EXPECT_EQ(PcTrackRef::pathFor("a1", "", "42", ".mp3"), "hvlk://a1/42.mp3");
  // Empty segments from stray slashes vanish, and ? and # are escaped: "/a//b?#/" becomes
  // a/b%3F%23.
  EXPECT_EQ(PcTrackRef::pathFor("a1", "/a//b?#/", "42", ""), "hvlk://a1/a/b%3F%23/42");
  EXPECT_EQ(PcTrackRef::sourceFor("a1"), "hvlk://a1");
  const struct {
    const char* path;
    // Empty where parse must refuse. The extension starts at the last dot, unless that dot leads
    // the name.
    std::optional<PcTrackRef> ref;
  } cases[] = {
      {"hvlk://a1/Music/Rock%20and%20Roll/42.mp3", PcTrackRef{"a1", "42", ".mp3"}},
      {"hvlk://a1/42.mp3", PcTrackRef{"a1", "42", ".mp3"}},
      {"hvlk://a1/42", PcTrackRef{"a1", "42", ""}},
      {"hvlk://a1/.hidden", PcTrackRef{"a1", ".hidden", ""}},
      {"hvlk://a1/x.tar.gz", PcTrackRef{"a1", "x.tar", ".gz"}},
      {"hvlk:///42", std::nullopt},
      {"hvlk://a1", std::nullopt},
      {"https://a1/42.mp3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PcTrackRef::parse(c.path), c.ref) << c.path;
}

TEST(PcTrackRefTest, SongPathsAndSourceNamesOfComputersAreToldFromOthers) {
  EXPECT_TRUE(PcTrackRef::isPcPath("hvlk://a1/42.mp3"));
  // True here does not promise that parse succeeds: it refuses this song-less form.
  EXPECT_TRUE(PcTrackRef::isPcPath(PcTrackRef::sourceFor("a1")));
  EXPECT_FALSE(PcTrackRef::isPcPath("https://a1/42.mp3"));
  // The scheme counts only at the very start.
  EXPECT_FALSE(PcTrackRef::isPcPath("/music/hvlk://a1/42.mp3"));
}

}  // namespace
}  // namespace hv

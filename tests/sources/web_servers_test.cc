// Web folders as real servers list them, resolved with the desktop HTTP client.
#include "tests/support/web_servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/async/glib_scheduler.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/sources/web_source.h"
#include "tests/support/loop.h"
#include "tests/support/temp_folder.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

class ListingTest : public ::testing::TestWithParam<ListingServer::Kind> {
 protected:
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient client;
  WebSource web{{.http = client}};
  TempFolder music;
};

// Apache writes a name with an apostrophe as it stands inside a double-quoted link
// (href="07%20It's%20Here.mp3"); lighttpd encodes it. Either way every song is found.
TEST_P(ListingTest, NamesWithApostrophesAreFoundInEveryFolder) {
  if (auto reason = ListingServer::unavailableReason(GetParam())) GTEST_SKIP() << *reason;
  const fs::path album = music.path() / "Guns N' Roses" / "Use Your Illusion";
  fs::create_directories(album);
  fs::create_directories(music.path() / "Other");
  for (const fs::path& song : {album / "07 It's Here.mp3", music.path() / "Other" / "01 Plain.mp3"})
    std::ofstream(song) << "ID3";
  ListingServer server(GetParam(), music.path());

  auto tracks = runOnLoop(web.resolve(server.url("/")), std::chrono::seconds(20));
  std::sort(tracks.begin(), tracks.end(),
            [](const Track& a, const Track& b) { return a.title() < b.title(); });
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].title(), "It's Here");
  EXPECT_EQ(tracks[0].trackNumber(), 7);
  EXPECT_EQ(tracks[0].artist(), "Guns N' Roses");
  EXPECT_EQ(tracks[0].album(), "Use Your Illusion");
  EXPECT_EQ(tracks[1].title(), "Plain");
  for (const auto& track : tracks) EXPECT_FALSE(track.live());
}

INSTANTIATE_TEST_SUITE_P(Servers, ListingTest,
                         ::testing::Values(ListingServer::Kind::apache,
                                           ListingServer::Kind::lighttpd),
                         [](const auto& server) {
                           return server.param == ListingServer::Kind::apache ? "Apache"
                                                                              : "Lighttpd";
                         });

}  // namespace
}  // namespace hv::test

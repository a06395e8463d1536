// The songs of tests/library/tag_fixtures.h read as enrichment reads web and SSH songs: by
// byte ranges from a loopback HTTP server that answers Range requests, and from a real
// OpenSSH server on loopback. Each must come out as a correct reader reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/platform/ssh/libssh_client.h"
#include "app/sources/sftp_source.h"
#include "app/sources/web_enrichment.h"
#include "app/sources/web_source.h"
#include "tests/library/tag_fixtures.h"
#include "tests/sources/ranged_file.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/memory_stores.h"
#include "tests/support/sshd_server.h"

namespace hv {
namespace {

using namespace tag_fixtures;

Track listed(const std::string& path) {
  Track::Fields fields;
  fields.path = path;
  fields.title = "Listed Title";
  fields.artist = "Listed Artist";
  fields.album = "Listed Album";
  fields.genre = "Unknown Genre";
  fields.source = "fixtures";
  return Track(std::move(fields));
}

std::string fileName(const Fixture& fixture) {
  return fixture.name + (fixture.isFlac ? ".flac" : ".mp3");
}

void drainLoop() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class EnrichFixturesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    client.reset();
    drainLoop();
  }

  /// Reads `path` through `reader` as enrichment does for a song whose folder has a cover
  /// already, so the picture is no reason to read on.
  Track probe(const std::string& path, RangeReader reader) {
    WebEnrichment enrichment({.http = *client, .userAgent = WebSource::kUserAgent});
    return test::runOnLoop(enrichment.probe(std::move(reader), listed(path), false),
                           std::chrono::seconds(40))
        .first;
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  std::unique_ptr<platform::SoupHttpClient> client = std::make_unique<platform::SoupHttpClient>();
};

TEST_F(EnrichFixturesTest, WebSongsReadByRangesAsACorrectReaderReadsThem) {
  test::LoopbackHttpServer server;
  WebEnrichment web({.http = *client, .userAgent = WebSource::kUserAgent});
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    const std::string url = server.url("/music/" + fileName(fixture));
    server.answer("/music/" + fileName(fixture), test::rangedFile(fixture.file));
    const Track read = probe(url, [&web, url](std::int64_t start, std::int64_t end) {
      return web.fetchRange(url, start, end);
    });
    expectTrack(read, fixture.expected);
    EXPECT_TRUE(read.tagged());
  }

  // What was read for the two songs whose tags lie beyond the first 64 KiB: the whole tag
  // (150 KB) in one more read, four times the first; the last 128 bytes in one more read.
  std::map<std::string, std::vector<std::string>> ranges;
  for (const auto& request : server.requests())
    ranges[request.path].push_back(request.header("Range").value_or(""));
  EXPECT_EQ(ranges["/music/after-picture.mp3"],
            (std::vector<std::string>{"bytes=0-65535", "bytes=0-262143"}));
  const std::size_t end = fixtures()[1].file.size();
  ASSERT_EQ(fixtures()[1].name, "end-tag-only");
  EXPECT_EQ(ranges["/music/end-tag-only.mp3"],
            (std::vector<std::string>{"bytes=0-65535", "bytes=" + std::to_string(end - 128) + "-" +
                                                           std::to_string(end - 1)}));
}

TEST_F(EnrichFixturesTest, SshSongsReadByRangesAsACorrectReaderReadsThem) {
  if (auto reason = test::SshdServer::unavailableReason()) GTEST_SKIP() << *reason;
  test::SshdServer server;
  for (const Fixture& fixture : fixtures()) {
    const auto path = server.files() / "fixtures" / fileName(fixture);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(fixture.file.data()),
               static_cast<std::streamsize>(fixture.file.size()));
  }
  test::MemoryStore preferences;
  auto secrets = std::make_shared<test::MemorySecrets>();
  SftpSource source({.preferences = preferences,
                     .secrets = secrets,
                     .ssh = std::make_shared<platform::ssh::LibsshClient>()});
  const std::string folder =
      "sftp://" + server.user() + "@127.0.0.1:" + std::to_string(server.port()) + "/~/fixtures";
  const SftpLogin login{.user = server.user(),
                        .host = "127.0.0.1",
                        .port = server.port(),
                        .password = server.password()};
  const std::vector<Track> tracks =
      test::runOnLoop(source.resolve(folder, login), std::chrono::seconds(40));

  const std::vector<Fixture> all = fixtures();
  for (const Fixture& fixture : all) {
    SCOPED_TRACE(fixture.name);
    const auto listedTrack = std::find_if(tracks.begin(), tracks.end(), [&](const Track& track) {
      return track.path().ends_with("/" + fileName(fixture));
    });
    ASSERT_NE(listedTrack, tracks.end());
    const std::string path = listedTrack->path();
    const Track read = probe(path, [&source, path](std::int64_t start, std::int64_t end) {
      return source.readRange(path, start, end);
    });
    expectTrack(read, fixture.expected);
    EXPECT_TRUE(read.tagged());
  }
  source.resetConnections();
  drainLoop();
}

}  // namespace
}  // namespace hv

// The download-ahead cache against the loopback HTTP server, in a folder of its own.
#include <gtest/gtest.h>

#include <fstream>

#include "app/async/glib_scheduler.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/playback/prefetch_cache.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;

TrackRef webSong(const std::string& url, std::string title, bool live = false) {
  Track::Fields fields;
  fields.path = url;
  fields.title = std::move(title);
  fields.live = live;
  return std::make_shared<const Track>(std::move(fields));
}

TEST(PrefetchNameTest, NamesAreTwoHashesAndTheExtension) {
  const std::string one = PrefetchCache::_name(*webSong("https://h/a/Song.MP3?x=1", "s"));
  EXPECT_EQ(one.size(), 16u + 4u);
  EXPECT_TRUE(one.ends_with(".mp3"));
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_NE(one, PrefetchCache::_name(*webSong("https://h/a/Song.MP3?x=2", "s")));
  EXPECT_TRUE(PrefetchCache::_name(*webSong("https://h/stream.d/live", "s")).ends_with(".audio"));
  // FNV-1a of "a" from both offset bases.
  EXPECT_EQ(PrefetchCache::_name(*webSong("a", "s")),
            "e40c292c" + std::string("d085a872") + ".audio");
}

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = std::make_unique<PrefetchCache>(PrefetchCache::Collaborators{
        .http = *client,
        .temporaryDirectory = folder.path(),
        .log = [this](const std::string& line) { log.push_back(line); }});
    test::runOnLoop(cache->init());
  }

  // Requests still running end with a callback on the loop; it must come while the
  // scheduler is still there.
  void TearDown() override {
    cache.reset();
    client.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  bool logged(const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  bool waitForLog(const std::string& line) {
    return test::iterateUntil([&] { return logged(line); }, std::chrono::seconds(20));
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  test::TempFolder folder;
  LoopbackHttpServer server;
  std::unique_ptr<platform::SoupHttpClient> client = std::make_unique<platform::SoupHttpClient>();
  std::vector<std::string> log;
  std::unique_ptr<PrefetchCache> cache;
};

TEST_F(PrefetchTest, DownloadsTheWantedSongsInTurnAndOffersTheCopies) {
  server.serveFile("/a.mp3", Bytes(3000, 1), "audio/mpeg");
  // No content length announced: any non-empty body is a whole song.
  server.answer("/b.flac", [](const test::ReceivedRequest&) {
    return ScriptedAnswer{.headers = {{"Transfer-Encoding", "chunked"}}, .body = Bytes(500, 2)};
  });
  const auto a = webSong(server.url("/a.mp3"), "A");
  const auto b = webSong(server.url("/b.flac"), "B");
  const auto radio = webSong(server.url("/radio"), "Radio", true);
  cache->want({a, radio, b}, a);
  ASSERT_TRUE(test::iterateUntil([&] { return cache->cachedFile(*b).has_value(); }));
  ASSERT_TRUE(cache->cachedFile(*a));
  std::ifstream copy(*cache->cachedFile(*a), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(copy), {}), Bytes(3000, 1));
  EXPECT_EQ(fs::file_size(*cache->cachedFile(*b)), 500u);
  EXPECT_TRUE(logged("Downloading ahead: A"));
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/radio");

  // A new run finds the copies; half-done ones are gone.
  std::ofstream(*cache->directory() / "0123456789abcdef.mp3.part") << "half";
  PrefetchCache again({.http = *client, .temporaryDirectory = folder.path()});
  test::runOnLoop(again.init());
  EXPECT_TRUE(again.cachedFile(*a));
  EXPECT_FALSE(fs::exists(*cache->directory() / "0123456789abcdef.mp3.part"));

  test::runOnLoop(cache->clear());
  EXPECT_FALSE(cache->cachedFile(*a));
  EXPECT_TRUE(fs::is_empty(*cache->directory()));
}

TEST_F(PrefetchTest, AShortDownloadFailsLeavesNothingAndWaitsBeforeTryingAgain) {
  server.answer("/short.mp3", ScriptedAnswer{.body = Bytes(5000, 3), .cutAfter = 4000});
  const auto song = webSong(server.url("/short.mp3"), "Short");
  cache->want({song}, song);
  ASSERT_TRUE(test::iterateUntil([&] {
    return std::any_of(log.begin(), log.end(), [](const std::string& line) {
      return line.starts_with("Download ahead failed: Short: ");
    });
  }));
  const auto failed = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("Download ahead failed: Short: ");
  });
  // The server announced 5000 bytes and closed after 4000.
  EXPECT_EQ(*failed, "Download ahead failed: Short: Connection terminated unexpectedly");
  EXPECT_TRUE(fs::is_empty(*cache->directory()));
  const auto asked = server.requests().size();
  cache->want({song}, song);
  test::iterateUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(server.requests().size(), asked) << "tried again within 30 s";
  cache->retryFailed();
  EXPECT_TRUE(test::iterateUntil([&] { return server.requests().size() > asked; }));
}

TEST_F(PrefetchTest, AnEmptyAnswerIsNoCopy) {
  server.answer("/empty.mp3", ScriptedAnswer{});
  const auto song = webSong(server.url("/empty.mp3"), "Empty");
  cache->want({song}, song);
  EXPECT_TRUE(waitForLog("Download ahead failed: Empty: incomplete download (0 of 0 bytes)"));
  EXPECT_FALSE(cache->cachedFile(*song));
}

TEST_F(PrefetchTest, ASongNoLongerWantedStopsAndTheNextOneStarts) {
  server.answer(
      "/slow.mp3",
      ScriptedAnswer{.body = Bytes(100000, 4), .stallAfter = 1000, .stallFor = test::kForever});
  server.serveFile("/next.mp3", Bytes(2000, 5));
  const auto slow = webSong(server.url("/slow.mp3"), "Slow");
  const auto next = webSong(server.url("/next.mp3"), "Next");
  cache->want({slow}, slow);
  ASSERT_TRUE(test::iterateUntil([&] { return !server.requests().empty(); }));
  test::iterateUntil([] { return false; }, std::chrono::milliseconds(200));
  cache->want({next}, next);
  // The stalled body is let go at once, not after the 30 s wait for its next chunk.
  EXPECT_TRUE(waitForLog("Stopped downloading Slow (no longer next)"));
  ASSERT_TRUE(test::iterateUntil([&] { return cache->cachedFile(*next).has_value(); }));
  EXPECT_FALSE(cache->cachedFile(*slow));
}

TEST_F(PrefetchTest, TrimmingKeepsTheSongPlayingAndDropsTheOldestOthers) {
  const fs::path dir = *cache->directory();
  const auto current = webSong("https://h/current.mp3", "Current");
  // 450 MiB of copies in nine 50 MiB files (sparse), the current song's the oldest.
  std::vector<std::string> names = {PrefetchCache::_name(*current)};
  for (int i = 1; i < 9; ++i) names.push_back("copy" + std::to_string(i) + ".mp3");
  const auto now = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::ofstream(dir / names[i]).close();
    fs::resize_file(dir / names[i], 50u << 20);
    fs::last_write_time(dir / names[i], now - std::chrono::hours(10 - i));
  }
  server.serveFile("/new.mp3", Bytes(10, 6));
  const auto fresh = webSong(server.url("/new.mp3"), "New");
  PrefetchCache restarted({.http = *client, .temporaryDirectory = folder.path()});
  test::runOnLoop(restarted.init());
  restarted.want({fresh}, current);
  ASSERT_TRUE(test::iterateUntil([&] { return restarted.cachedFile(*fresh).has_value(); }));
  EXPECT_TRUE(fs::exists(dir / names[0])) << "the current song's copy stays";
  // 450 MiB and the new song's few bytes: two 50 MiB copies go, the oldest ones.
  EXPECT_FALSE(fs::exists(dir / names[1]));
  EXPECT_FALSE(fs::exists(dir / names[2]));
  EXPECT_TRUE(fs::exists(dir / names[3]));
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) total += entry.file_size();
  EXPECT_LE(total, PrefetchCache::kSizeLimit);
}

}  // namespace
}  // namespace hv

// The download-ahead cache against the loopback HTTP server, in a folder of its own.
#include <gtest/gtest.h>

#include <fstream>

#include "app/async/completer.h"
#include "app/async/glib_scheduler.h"
#include "app/async/virtual_scheduler.h"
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

// The address serves as the track's path, by which the fake and real servers tell the songs apart.
TrackRef webSong(const std::string& url, std::string title, bool live = false) {
  Track::Fields fields;
  fields.path = url;
  fields.title = std::move(title);
  fields.live = live;
  return std::make_shared<const Track>(std::move(fields));
}

TEST(PrefetchNameTest, NamesAreTwoHashesAndTheExtension) {
  const std::string one = PrefetchCache::fileName(*webSong("https://h/a/Song.MP3?x=1", "s"));
  // Sixteen hex digits and ".mp3" make 20 characters. The extension is read before the query and
  // put in lower case.
  EXPECT_EQ(one.size(), 16u + 4u);
  EXPECT_TRUE(one.ends_with(".mp3"));
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), 16u);
  // The query counts in the hash: two addresses that differ only there may be different songs and
  // must not share a copy.
  EXPECT_NE(one, PrefetchCache::fileName(*webSong("https://h/a/Song.MP3?x=2", "s")));
  // The dot in a folder's name is no extension, so a last part without one gets ".audio".
  EXPECT_TRUE(
      PrefetchCache::fileName(*webSong("https://h/stream.d/live", "s")).ends_with(".audio"));
  // FNV-1a of "a" from both offset bases.
  EXPECT_EQ(PrefetchCache::fileName(*webSong("a", "s")),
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
    // The cache holds a reference to the client, so it must go first. Destroying the client then
    // ends its open requests, whose callbacks the loop below lets through.
    cache.reset();
    client.reset();
    // The iteration doesn't block and returns false once nothing is ready, which ends the loop;
    // 1000 rounds are the upper bound.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  bool logged(const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Runs the real loop until the exact line appears. After 20 s it gives up and returns false, so
  // a test fails and does not hang.
  bool waitForLog(const std::string& line) {
    return test::iterateUntil([&] { return logged(line); }, std::chrono::seconds(20));
  }

  // Members are destroyed in reverse order, so the scheduler and its scope, declared first,
  // outlast everything that runs on them.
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
  // An HLS song is a list of segments; no copy of the list is made.
  const auto film = webSong(server.url("/film.m3u8?v=1"), "Film");
  // The radio and the film stand between the two songs, so the cache has to pass over both to
  // reach the last one.
  cache->want({a, radio, film, b}, a);
  // Downloads run one after another in list order, so once B has its copy, A must have one too.
  ASSERT_TRUE(test::iterateUntil([&] { return cache->cachedFile(*b).has_value(); }));
  ASSERT_TRUE(cache->cachedFile(*a));
  std::ifstream copy(*cache->cachedFile(*a), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(copy), {}), Bytes(3000, 1));
  EXPECT_EQ(fs::file_size(*cache->cachedFile(*b)), 500u);
  EXPECT_TRUE(logged("Downloading ahead: A"));
  for (const auto& request : server.requests()) {
    EXPECT_NE(request.path, "/radio");
    EXPECT_NE(request.path, "/film.m3u8");
  }

  // A new run finds the copies; half-done ones are gone.
  std::ofstream(*cache->directory() / "0123456789abcdef.mp3.part") << "half";
  // The second cache uses the same folder and shares no memory with the first, so it can know A
  // only from the file on disk.
  PrefetchCache again({.http = *client, .temporaryDirectory = folder.path()});
  test::runOnLoop(again.init());
  EXPECT_TRUE(again.cachedFile(*a));
  EXPECT_FALSE(fs::exists(*cache->directory() / "0123456789abcdef.mp3.part"));

  test::runOnLoop(cache->clear());
  EXPECT_FALSE(cache->cachedFile(*a));
  EXPECT_TRUE(fs::is_empty(*cache->directory()));
}

// A copy's loudness from its size: −(size / 100) LUFS.
class SizeLoudnessMeter final : public platform::LoudnessMeter {
 public:
  // A 2000-byte copy gives −2000 / 100 = −20 LUFS, so the expected value shows that the whole
  // finished file was measured.
  std::optional<platform::Loudness> measure(const std::string& path) const override {
    return platform::Loudness{-double(fs::file_size(path)) / 100.0, 0.25};
  }
};

TEST_F(PrefetchTest, ACompleteCopyIsMeasuredForLevelling) {
  server.serveFile("/a.mp3", Bytes(2000, 1), "audio/mpeg");
  // A folder of its own keeps this cache's files apart from those of the fixture's cache, which
  // has no meter.
  PrefetchCache measuring({.http = *client,
                           .temporaryDirectory = folder.path() / "measured",
                           .meter = std::make_shared<SizeLoudnessMeter>()});
  test::runOnLoop(measuring.init());
  const auto a = webSong(server.url("/a.mp3"), "A");
  EXPECT_FALSE(measuring.loudnessOf(*a));
  measuring.want({a}, a);
  ASSERT_TRUE(test::iterateUntil([&] { return measuring.loudnessOf(*a).has_value(); }));
  EXPECT_DOUBLE_EQ(measuring.loudnessOf(*a)->integratedLufs, -20.0);
  test::runOnLoop(measuring.clear());
  EXPECT_FALSE(measuring.loudnessOf(*a)) << "a copy that is gone has no loudness";
}

TEST_F(PrefetchTest, AShortDownloadFailsLeavesNothingAndWaitsBeforeTryingAgain) {
  server.answer("/short.mp3", ScriptedAnswer{.body = Bytes(5000, 3), .cutAfter = 4000});
  const auto song = webSong(server.url("/short.mp3"), "Short");
  cache->want({song}, song);
  // The first search matches only the start of the line, so that a different reason shows up in
  // the comparison below and not as a timeout.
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
  // The condition is never true, so this just runs the loop for 300 ms, time enough for an
  // unwanted request to reach the server.
  test::iterateUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(server.requests().size(), asked) << "tried again within 30 s";
  // Lifts the wait after a failure and starts the download again without another call of want().
  cache->retryFailed();
  EXPECT_TRUE(test::iterateUntil([&] { return server.requests().size() > asked; }));
}

// The length fits, 0 of 0 bytes, yet an empty file can't be played, so it must count as a failure
// and not as a finished copy.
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
  // Gives the first 1000 bytes time to arrive, so that the download is stopped in the middle of
  // the body and not while it waits for the headers.
  test::iterateUntil([] { return false; }, std::chrono::milliseconds(200));
  cache->want({next}, next);
  // The stalled body is let go at once, not after the 30 s wait for its next chunk.
  EXPECT_TRUE(waitForLog("Stopped downloading Slow (no longer next)"));
  // With one download at a time, this copy can only come once the stalled one has given up its
  // place.
  ASSERT_TRUE(test::iterateUntil([&] { return cache->cachedFile(*next).has_value(); }));
  EXPECT_FALSE(cache->cachedFile(*slow));
}

// What the answer shows can never be a copy is let go at once and not asked for again: a
// station by its "icy-" headers whatever its name, a playlist, and anything past the limit,
// also an answer without a length that would otherwise grow without end.
TEST_F(PrefetchTest, StreamsPlaylistsAndTheTooLargeAreNeverCopied) {
  PrefetchCache small({.http = *client,
                       .temporaryDirectory = folder.path() / "small",
                       .log = [this](const std::string& line) { log.push_back(line); },
                       .sizeLimit = 64 * 1024});
  test::runOnLoop(small.init());
  // The body stalls after 8192 bytes, well under the 64 KiB limit, so the refusal must come from
  // the "icy-" header and not from the size.
  ScriptedAnswer station{.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", "16000"}},
                         .body = Bytes(1 << 20, 6),
                         .stallAfter = 8192,
                         .withoutLength = true};
  server.answer("/stream.mp3", station);
  // The address has no extension that would give the playlist away, so it shows only in the
  // content type of the answer.
  server.answer("/vod",
                ScriptedAnswer{.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}},
                               .body = test::bytesOf("#EXTM3U\n")});
  ScriptedAnswer endless = station;
  // Without the "icy-" header and without a length, nothing in the headers speaks against this
  // one. The bytes have to be counted as they come: the limit of 65,536 is passed long before the
  // stall at 1,048,575.
  endless.headers = {{"Content-Type", "audio/mpeg"}};
  endless.stallAfter = (1 << 20) - 1;
  server.answer("/endless.mp3", endless);
  server.serveFile("/big.flac", Bytes(200 * 1024, 7));
  const std::pair<TrackRef, std::string> songs[] = {
      {webSong(server.url("/stream.mp3"), "Station"), PrefetchCache::kLiveStream},
      {webSong(server.url("/vod"), "Film"), PrefetchCache::kPlaylistAnswer},
      {webSong(server.url("/endless.mp3"), "Endless"), PrefetchCache::kTooLarge},
      {webSong(server.url("/big.flac"), "Big"), PrefetchCache::kTooLarge},
  };
  std::vector<TrackRef> wanted;
  for (const auto& [song, why] : songs) wanted.push_back(song);
  small.want(wanted, wanted[0]);
  // Each song has its own reason in the log, so a refusal for the wrong reason fails here too.
  for (const auto& [song, why] : songs)
    EXPECT_TRUE(waitForLog("Not downloading ahead: " + song->title() + " (" + why + ")"));
  const auto asked = server.requests().size();
  EXPECT_EQ(asked, 4u);
  // Unlike a failed download, a refusal is not lifted by this call: the four requests made so far
  // must remain the only ones.
  small.retryFailed();
  small.want(wanted, wanted[0]);
  test::iterateUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_TRUE(fs::is_empty(*small.directory()));
  for (const auto& [song, why] : songs) EXPECT_FALSE(small.cachedFile(*song));
}

TEST_F(PrefetchTest, TrimmingKeepsTheSongPlayingAndDropsTheOldestOthers) {
  const fs::path dir = *cache->directory();
  const auto current = webSong("https://h/current.mp3", "Current");
  // 450 MiB of copies in nine 50 MiB files (sparse), the current song's the oldest.
  std::vector<std::string> names = {PrefetchCache::fileName(*current)};
  for (int i = 1; i < 9; ++i) names.push_back("copy" + std::to_string(i) + ".mp3");
  const auto now = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::ofstream(dir / names[i]).close();
    // Sets the size without writing the data, so the test makes 450 MiB of files quickly.
    fs::resize_file(dir / names[i], 50u << 20);
    // Must come after the resize, which would set a new time. File 0 is 10 hours old, file 1 nine,
    // and so on to file 8 with two hours.
    fs::last_write_time(dir / names[i], now - std::chrono::hours(10 - i));
  }
  server.serveFile("/new.mp3", Bytes(10, 6));
  const auto fresh = webSong(server.url("/new.mp3"), "New");
  PrefetchCache restarted({.http = *client, .temporaryDirectory = folder.path()});
  test::runOnLoop(restarted.init());
  // The song playing is not in the wanted list and its copy is the oldest; only its being named as
  // the current song can save it from the trimming.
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

// Requests answered when the test says so, on virtual time.
class HeldHttp final : public platform::HttpClient {
 public:
  struct Held {
    std::string url;
    Completer<platform::HttpResponse> answer;
  };
  std::vector<Held> held;

  Task<platform::HttpResponse> send(platform::HttpRequest request) override {
    Completer<platform::HttpResponse> answer;
    // The list keeps a copy of the completer that shares its result with the one awaited below, so
    // completing the copy resumes this request.
    held.push_back({request.url, answer});
    co_return co_await answer;
  }

  // Answers the oldest held request for `url` with `size` bytes, announced.
  void answer(const std::string& url, std::size_t size, int status = 200) {
    const auto found =
        std::find_if(held.begin(), held.end(), [&](auto& h) { return h.url == url; });
    ASSERT_NE(found, held.end()) << url;
    platform::HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Length", std::to_string(size)}};
    // Two chunks make the cache put a body together: 4000 bytes come as 2000 and 2000, an odd size
    // such as 5 as 2 and 3.
    response.body = ByteStream::fromChunks({Bytes(size / 2, 7), Bytes(size - size / 2, 8)});
    // Copied out and erased before it is completed: the resumed code may send a new request, and
    // adding that to the list could make the iterator invalid.
    auto completer = found->answer;
    held.erase(found);
    completer.complete(std::move(response));
  }
};

class PrefetchRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = std::make_unique<PrefetchCache>(PrefetchCache::Collaborators{
        .http = http, .temporaryDirectory = folder.path(), .log = [this](const std::string& line) {
          logLine(line);
        }});
    // Spawned and then settled, because the work needs both the virtual scheduler and the disk
    // worker's results; init must be done before a test starts.
    SpawnHandle init = spawn(cache->init());
    settle();
    ASSERT_TRUE(init.done());
  }
  void TearDown() override {
    cache.reset();
    settle();
  }

  // Runs the loop's work and lets the cache's disk worker hand back its results, until both
  // are quiet.
  void settle() {
    for (int i = 0; i < 100; ++i) {
      scheduler.runUntilIdle();
      if (!scheduler.waitForPosted(std::chrono::milliseconds(100))) return;
    }
  }

  // Counts downloads from the log: a start adds one, and an end, a stop or a failure takes one
  // away. The highest count shows whether two ever overlapped.
  void logLine(const std::string& line) {
    if (line.starts_with("Downloading ahead: ")) ++running;
    if (line.starts_with("Downloaded ahead: ") || line.starts_with("Stopped downloading ") ||
        line.starts_with("Download ahead failed: "))
      --running;
    mostRunning = std::max(mostRunning, running);
  }

  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  test::TempFolder folder;
  HeldHttp http;
  std::unique_ptr<PrefetchCache> cache;
  int running = 0, mostRunning = 0;
};

// X stops while its request waits, then X is wanted again: the old download must not
// delete, end or publish the new one's file.
TEST_F(PrefetchRaceTest, ASongWantedAgainWaitsForItsStoppedDownloadAndIsPublishedWhole) {
  const auto x = webSong("https://h/x.mp3", "X");
  const auto y = webSong("https://h/y.mp3", "Y");
  cache->want({x}, x);
  settle();
  ASSERT_EQ(http.held.size(), 1u);
  // Wanting Y stops X while its request is still unanswered, so the old download is left waiting
  // when X is wanted again.
  cache->want({y}, y);
  settle();
  cache->want({x}, x);
  settle();
  http.answer("https://h/x.mp3", 4000);  // the stopped download's late answer
  settle();
  // How many rounds are needed depends on which requests are open, so all of them are answered,
  // three times at most, until X has its copy.
  for (int i = 0; i < 3 && !cache->cachedFile(*x); ++i) {
    // Loops over a copy of the list, because each answer erases its entry from the original.
    for (const auto& held : std::vector(http.held)) http.answer(held.url, 6000);
    settle();
  }
  ASSERT_TRUE(cache->cachedFile(*x));
  // The late answer had 4000 bytes and the new ones have 6000, so the size tells which download
  // was published.
  EXPECT_EQ(fs::file_size(*cache->cachedFile(*x)), 6000u);
  EXPECT_EQ(mostRunning, 1);
  for (const auto& entry : fs::directory_iterator(*cache->directory()))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

TEST_F(PrefetchRaceTest, FailedDownloadsShareOneLookAgainTimer) {
  std::vector<TrackRef> songs;
  for (int i = 0; i < 5; ++i)
    songs.push_back(webSong("https://h/" + std::to_string(i) + ".mp3", "S"));
  for (const auto& song : songs) {
    cache->want({song}, song);
    settle();
    http.answer(song->path(), 10, 500);
    settle();
    // Puts the failures one second apart, so their waits end at five different times and yet only
    // one timer may be pending.
    scheduler.runFor(std::chrono::seconds(1));
  }
  EXPECT_EQ(scheduler.pendingTimers(), 1u);
  // Each is tried again once its wait is over.
  cache->want({songs[0]}, songs[0]);
  scheduler.runFor(PrefetchCache::kLookAgainAfter);
  settle();
  // All five songs have failed, but only the first is wanted now, so the timer must lead to a
  // single request.
  EXPECT_EQ(http.held.size(), 1u);
}

}  // namespace
}  // namespace hv

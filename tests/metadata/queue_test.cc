// The request queues and the sharing of lookups, on virtual time with an HTTP client fake.
#include <gtest/gtest.h>

#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/metadata/request_queue.h"
#include "tests/metadata/virtual_lookup.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpClient;
using test::song;

constexpr const char* kEmptyReleases = R"({"releases":[]})";

// Runs on a virtual clock, so pauses of seconds and even a delay of an hour take no real time, and
// moments can be compared exactly.
class VirtualTimeTest : public test::VirtualLookupTest {
 protected:
  /// Every online service answers, finding nothing.
  void servicesFindNothing() {
    http.route("http://mb/", FakeHttpClient::Answer{.body = kEmptyReleases});
    // The fake client picks the longest matching prefix, so this wins over the general route above
    // for recordings, while release searches still get the empty release list.
    http.route("http://mb/ws/2/recording", FakeHttpClient::Answer{.body = R"({"recordings":[]})"});
    http.route("http://deezer/", FakeHttpClient::Answer{.body = R"({"data":[]})"});
    http.route("http://itunes/", FakeHttpClient::Answer{.body = R"({"results":[]})"});
  }
};

TEST_F(VirtualTimeTest, OneRequestAtATimeWithThePauseAfterEach) {
  // A delay unlike the pause shows where the pause is counted from. Measured from the end of a
  // request the starts lie 400 + 1100 = 1500 ms apart; measured from its start they would lie 1100
  // ms apart.
  http.delay = 400ms;
  http.route("http://svc/", FakeHttpClient::Answer{.body = "ok"});
  RequestQueue queue(http, {{"User-Agent", "UA"}}, 10s, 1100ms);
  std::vector<TimePoint> ended;
  // The coroutine uses the lambda's captures after it is suspended, so the lambda has to outlive
  // every call; it does, because the test waits for all four to end.
  auto one = [&](std::string url) -> Task<void> {
    auto answer = co_await queue.get(std::move(url));
    EXPECT_EQ(answer.text(), "ok");
    ended.push_back(currentScheduler().now());
  };
  auto all = [&]() -> Task<void> {
    std::vector<SpawnHandle> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(spawn(one("http://svc/" + std::to_string(i))));
    while (ended.size() < 4) co_await sleep(10ms);
  };
  const auto start = scheduler.now();
  test::runVirtual(scheduler, all());
  ASSERT_EQ(http.sent.size(), 4u);
  // The first request goes out at once: the pause follows a request and does not come before one.
  EXPECT_EQ(http.sent[0].at, start);
  for (std::size_t i = 1; i < 4; ++i) {
    // Callers are served in the order in which they joined the line.
    EXPECT_EQ(http.sent[i].url, "http://svc/" + std::to_string(i));
    EXPECT_EQ(http.sent[i].at - http.sent[i - 1].at, 400ms + 1100ms);
  }
  EXPECT_EQ(*platform::findHeader(http.sent[0].headers, "user-agent"), "UA");
}

TEST_F(VirtualTimeTest, AFailedOrTimedOutRequestStillMovesTheQueueOn) {
  http.route("http://svc/fail", FakeHttpClient::Answer{.fail = true});
  RequestQueue queue(http, {}, 10s, 250ms);
  auto run = [&]() -> Task<void> {
    EXPECT_THROW(co_await queue.get("http://svc/fail"), platform::HttpError);
    // An hour is far beyond the queue's limit of 10 s, so the queue gives up first. The delay can
    // be changed between the calls because each one is awaited to its end.
    http.delay = 1h;
    EXPECT_THROW(co_await queue.get("http://svc/slow"), TimeoutError);
    http.delay = 10ms;
    // A 404 is an ordinary answer for the queue; only a failed connection or a timeout is thrown.
    const auto answer = co_await queue.get("http://svc/missing");
    EXPECT_EQ(answer.status, 404);
  };
  const auto start = scheduler.now();
  test::runVirtual(scheduler, run());
  ASSERT_EQ(http.sent.size(), 3u);
  // The failure arrives after the fake's default 50 ms, and the pause of 250 ms is kept even so,
  // which puts the second request at 300 ms.
  EXPECT_EQ(http.sent[1].at - start, 50ms + 250ms);
  EXPECT_EQ(http.sent[2].at - http.sent[1].at, 10s + 250ms);
}

TEST_F(VirtualTimeTest, ACallerThatGivesUpWhileWaitingLeavesTheLine) {
  http.route("http://svc/", FakeHttpClient::Answer{.body = "ok"});
  RequestQueue queue(http, {}, 10s, 1s);
  auto first = [&]() -> Task<void> { co_await queue.get("http://svc/1"); };
  auto run = [&]() -> Task<void> {
    auto running = spawn(first());
    // The first request ends at 50 ms and its pause lasts until 1050 ms, so this caller's 500 ms
    // run out while it is still in line and its request is not sent.
    auto impatient = withTimeout(queue.get("http://svc/2"), 500ms);
    EXPECT_THROW(co_await std::move(impatient), TimeoutError);
    co_await queue.get("http://svc/3");
  };
  test::runVirtual(scheduler, run());
  ASSERT_EQ(http.sent.size(), 2u);
  EXPECT_EQ(http.sent[1].url, "http://svc/3");
  // The third request joins at 500 ms and starts at 1050 ms. The caller that left adds no pause of
  // its own, which would have moved this start further back.
  EXPECT_EQ(http.sent[1].at - http.sent[0].at, 50ms + 1s);
}

TEST_F(VirtualTimeTest, TenLookupsKeepEveryServicesPause) {
  servicesFindNothing();
  // Replaces the general route but not the longer one for recordings. Each album now has a
  // release, and because the archive answers 404 the search goes on through Deezer and iTunes.
  http.route("http://mb/", [](const std::string&) {
    return FakeHttpClient::Answer{
        .body = R"({"releases":[{"id":"r1","score":100,"release-group":{"id":"g1"}}]})"};
  });
  http.route("http://caa/", FakeHttpClient::Answer{.status = 404});
  auto lookup = makeLookup();
  int finished = 0;
  auto one = [&](TrackRef track) -> Task<void> {
    EXPECT_EQ(co_await lookup->cover(track), std::nullopt);
    ++finished;
  };
  auto all = [&]() -> Task<void> {
    std::vector<SpawnHandle> handles;
    for (int i = 0; i < 10; ++i) {
      // Artist, album and folder all differ, so no two lookups can share a search and each service
      // sees ten requests.
      auto track = song("http://music.example/album" + std::to_string(i) + "/01.mp3",
                        "Artist " + std::to_string(i), "Album " + std::to_string(i), "Song");
      handles.push_back(spawn(one(track)));
    }
    while (finished < 10) co_await sleep(10ms);
  };
  test::runVirtual(scheduler, all());
  const auto musicBrainz = http.sentTo("http://mb/");
  // Exactly ten: when a release was found, the song's details are not asked for as well.
  ASSERT_EQ(musicBrainz.size(), 10u);
  expectSpacing(musicBrainz, 1100ms);
  const auto deezer = http.sentTo("http://deezer/");
  ASSERT_EQ(deezer.size(), 10u);
  expectSpacing(deezer, 250ms);
  const auto itunes = http.sentTo("http://itunes/");
  ASSERT_EQ(itunes.size(), 10u);
  // The longest pause sets the pace. Ten requests have nine pauses between them, at least 9 x 3.2
  // = 28.8 s on the virtual clock.
  expectSpacing(itunes, 3200ms);
  for (const auto& request : musicBrainz) {
    EXPECT_EQ(*platform::findHeader(request.headers, "accept"), "application/json");
    EXPECT_EQ(*platform::findHeader(request.headers, "user-agent"), lookup->userAgent);
  }
  // The picture downloads do not wait in any queue, and each album asked both addresses.
  EXPECT_EQ(http.sentTo("http://caa/").size(), 20u);
}

TEST_F(VirtualTimeTest, TwoCallersShareOneLookupAndOneChange) {
  servicesFindNothing();
  // The body is 800 letters x and no real picture, yet it is stored, so a folder answer is not
  // judged by its bytes.
  http.route("http://music.example/a/cover.jpg",
             FakeHttpClient::Answer{.contentType = "image/jpeg", .body = std::string(800, 'x')});
  auto lookup = makeLookup();
  int changes = 0;
  auto subscription = lookup->coversChanged.subscribe([&](const int&) { ++changes; });
  // Both tracks have the same artist and album and so the same album key, which is what lets the
  // second caller join the search already running.
  const auto first = song("http://music.example/a/01.mp3", "Artist", "Album", "One");
  const auto second = song("http://music.example/a/02.mp3", "Artist", "Album", "Two");
  std::optional<std::string> a;
  auto firstCaller = [&]() -> Task<void> { a = co_await lookup->cover(first); };
  auto both = [&]() -> Task<std::optional<std::string>> {
    auto other = spawn(firstCaller());
    auto b = co_await lookup->cover(second);
    while (!other.done()) co_await sleep(1ms);
    co_return b;
  };
  const auto b = test::runVirtual(scheduler, both());
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  // One store gives one call, however many callers wait for it. Subscribing by itself does not
  // trigger a call with the current value.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(http.sentTo("http://music.example/a/cover.jpg").size(), 1u);
  EXPECT_EQ(test::readFile(*a).size(), 800u);
  EXPECT_EQ(lookup->cachedCoverPath(*first), a);
  // Asked again: from memory, no new search and no new change.
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(first)), a);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(http.sent.size(), 1u);
}

TEST_F(VirtualTimeTest, OnlineAndOfflineLookupsRunSideBySide) {
  servicesFindNothing();
  auto lookup = makeLookup();
  const auto track = song("http://music.example/b/01.mp3", "Artist", "Album", "One");
  bool offlineDone = false;
  auto offlineCaller = [&]() -> Task<void> {
    // The false keeps this call to the local steps. Had it joined the online search for the same
    // album, it would have to wait for the services as well.
    EXPECT_EQ(co_await lookup->cover(track, false), std::nullopt);
    offlineDone = true;
  };
  auto both = [&]() -> Task<void> {
    auto offline = spawn(offlineCaller());
    EXPECT_EQ(co_await lookup->cover(track, true), std::nullopt);
    while (!offlineDone) co_await sleep(1ms);
  };
  test::runVirtual(scheduler, both());
  // Two lookups, each asking the web folder for its four names.
  EXPECT_EQ(http.sentTo("http://music.example/b/").size(), 8u);
  // Without a release, the song's details were asked for its release identifiers.
  EXPECT_EQ(http.sentTo("http://mb/ws/2/release").size(), 1u);
  EXPECT_EQ(http.sentTo("http://mb/ws/2/recording").size(), 1u);
}

TEST_F(VirtualTimeTest, UnknownArtistsAndLiveStreamsAreNeverSearchedOnline) {
  servicesFindNothing();
  auto lookup = makeLookup();
  auto unknown = song("http://music.example/u/01.mp3", "Unknown Artist", "Album", "One");
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(unknown)), std::nullopt);
  EXPECT_EQ(http.sentTo("http://music.example/u/").size(), 4u);
  // The last two arguments make this an untagged live stream. The total stays at four below, so
  // not even the stream's folder is asked for a picture.
  auto live = song("http://radio.example/stream", "Radio", "Radio", "Live", false, true);
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(live)), std::nullopt);
  EXPECT_EQ(http.sent.size(), 4u);
}

TEST_F(VirtualTimeTest, TheOnlineSwitchKeepsToLocalStepsUntilTurnedOn) {
  servicesFindNothing();
  auto lookup = makeLookup();
  lookup->onlineLookup = false;
  auto track = song("http://music.example/o/01.mp3", "Artist", "Album", "One");
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(track)), std::nullopt);
  EXPECT_EQ(http.sent.size(), 4u);  // the web folder only
  // The switch is read on each call, and the local and online searches are marked separately.
  // Turning it on therefore adds the online part without repeating the folder part.
  lookup->onlineLookup = true;
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(track)), std::nullopt);
  // The folder is not asked again; the services are (MusicBrainz for the release, then for
  // the song's details).
  EXPECT_EQ(http.sent.size(), 4u + 4u);
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(track)), std::nullopt);
  EXPECT_EQ(http.sent.size(), 8u);  // both searches ended without a failure: not repeated
}

TEST_F(VirtualTimeTest, ANetworkFailureLeavesTheAlbumUnmarked) {
  servicesFindNothing();
  // A failed connection differs from a 404: the 404 shows that the picture is not there, while the
  // failure leaves it open, so the folder may not be marked as searched.
  http.route("http://music.example/f/", FakeHttpClient::Answer{.fail = true});
  http.route("http://deezer/", FakeHttpClient::Answer{.fail = true});
  auto lookup = makeLookup();
  auto track = song("http://music.example/f/01.mp3", "Artist", "Album", "One");
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(track)), std::nullopt);
  EXPECT_EQ(http.sentTo("http://music.example/f/").size(), 1u);  // stopped at the first failure
  EXPECT_EQ(http.sentTo("http://itunes/").size(), 1u);           // a failed finder is passed by
  // Both the folder and one finder failed in the first call, so neither search counts as finished
  // and this call runs them again.
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(track)), std::nullopt);
  EXPECT_EQ(http.sentTo("http://music.example/f/").size(), 2u);
  EXPECT_EQ(http.sentTo("http://deezer/").size(), 2u);
  // The release search's answer (nothing) and the song's details (none) are remembered for
  // the run.
  EXPECT_EQ(http.sentTo("http://mb/ws/2/release").size(), 1u);
  EXPECT_EQ(http.sentTo("http://mb/ws/2/recording").size(), 1u);
}

TEST_F(VirtualTimeTest, SshAndComputerTracksAskTheirSources) {
  auto lookup = makeLookup();
  std::vector<std::string> asked;
  // Stands in for reading a file over SSH. The limit passed in must be 5 MiB, that is 5,242,880
  // bytes, which bounds how much one cover can take up.
  lookup->smallFileReader = [&](std::string url, std::size_t limit) -> Task<std::optional<Bytes>> {
    asked.push_back(url);
    EXPECT_EQ(limit, 5u * 1024 * 1024);
    if (url.ends_with("/front.jpg")) co_return test::pictureBytes(100);
    co_return std::nullopt;
  };
  int computerAsked = 0;
  lookup->computerCoverArt = [&](TrackRef) -> Task<std::optional<Bytes>> {
    ++computerAsked;
    // An empty byte list is a value and not nullopt, yet it must count as "no cover" instead of
    // being stored as an empty file.
    co_return Bytes{};
  };
  lookup->onlineLookup = false;
  auto ssh = song("sftp://host/music/My Album/01.mp3", "A", "My Album", "t");
  auto path = test::runVirtual(scheduler, lookup->cover(ssh));
  ASSERT_TRUE(path);
  // The names are tried in a fixed order up to the first hit. The space in the folder name is
  // passed on as it is, not percent-coded.
  EXPECT_EQ(asked, (std::vector<std::string>{"sftp://host/music/My Album/cover.jpg",
                                             "sftp://host/music/My Album/folder.jpg",
                                             "sftp://host/music/My Album/front.jpg"}));
  EXPECT_EQ(test::readFile(*path), test::pictureBytes(100));
  auto pc = song("hvlk://pc1/42", "A", "B", "t");
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(pc)), std::nullopt);
  EXPECT_EQ(test::runVirtual(scheduler, lookup->cover(pc)), std::nullopt);
  EXPECT_EQ(computerAsked, 1);  // nothing there: not asked again this run
}

TEST_F(VirtualTimeTest, StoredCoversAreFoundByNameAfterARestart) {
  auto track = song("http://music.example/s/01.mp3", "A", "abc", "t");
  std::optional<std::string> path;
  {
    // This lookup is gone at the end of the block, so the one created after it shares nothing with
    // it but the files in the cover directory.
    auto lookup = makeLookup();
    int changes = 0;
    auto subscription = lookup->coversChanged.subscribe([&](const int&) { ++changes; });
    EXPECT_EQ(lookup->cachedCoverName(*track), std::nullopt);
    // Ten bytes are accepted: a cover handed in directly does not have to meet the least size
    // asked of online pictures.
    path = test::runVirtual(scheduler, lookup->storeCover(track, test::pictureBytes(10)));
    ASSERT_TRUE(path);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder.path() / "covers");
    EXPECT_EQ(lookup->cachedCoverName(*track), cover_rules::hash(track->albumKey()) + ".img");
  }
  auto restarted = makeLookup();
  EXPECT_EQ(restarted->cachedCoverName(*track), cover_rules::hash(track->albumKey()) + ".img");
  EXPECT_EQ(restarted->cachedCoverPath(*track), path);
  EXPECT_EQ(test::runVirtual(scheduler, restarted->cover(track)), path);
  EXPECT_TRUE(http.sent.empty());
  // Clearing removes the directory itself and also what the lookup remembers; otherwise the two
  // calls below would still name files that are gone.
  test::runVirtual(scheduler, restarted->clearCache());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "covers"));
  EXPECT_EQ(restarted->cachedCoverName(*track), std::nullopt);
  EXPECT_EQ(restarted->cachedCoverPath(*track), std::nullopt);
}

TEST_F(VirtualTimeTest, ArtistPicturesFallBackToAlbumCovers) {
  auto lookup = makeLookup();
  lookup->onlineLookup = false;
  auto covered = song("http://music.example/c/01.mp3", "Queen", "Covered", "t");
  auto bare = song("http://music.example/d/01.mp3", "Queen", "Bare", "t");
  // Only this one name has a route. The other names in this folder, and all of those in the folder
  // of the bare album, get the fake's 404.
  http.route("http://music.example/c/folder.jpg",
             FakeHttpClient::Answer{.contentType = "image/png", .body = "png"});
  EXPECT_EQ(lookup->cachedArtistImage("Queen", {bare, covered}), std::nullopt);
  // The album without a cover is listed first, so the search has to go on to the next track
  // instead of giving up after one miss.
  const auto standIn = test::runVirtual(scheduler, lookup->artistImage("Queen", {bare, covered}));
  ASSERT_TRUE(standIn);
  EXPECT_EQ(lookup->cachedArtistImage("Queen", {bare, covered}), standIn);
  // The album cover only stands in for the artist: it is returned as the artist's image but not
  // recorded as a photo.
  EXPECT_EQ(lookup->cachedArtistPhoto("Queen"), std::nullopt);
  EXPECT_EQ(test::runVirtual(scheduler, lookup->info(covered)), nullptr);
  EXPECT_EQ(MetadataLookup::normArtist("The Beatles"), "beatles");
}

}  // namespace
}  // namespace hv

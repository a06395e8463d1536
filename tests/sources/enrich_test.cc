// The background reading of web songs' tags, against the loopback HTTP server, with a real
// library (its cache in a temporary folder) and a real cover store that stays offline.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/async/virtual_scheduler.h"
#include "app/library/library.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/platform/ssh_client.h"
#include "app/sources/web_enrichment.h"
#include "app/sources/web_source.h"
#include "tests/library/tag_bytes.h"
#include "tests/metadata/fixtures.h"
#include "tests/sources/ranged_file.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
namespace tb = tag_bytes;
using tb::operator+;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using Progress = std::optional<std::pair<int, int>>;

constexpr const char* kSource = "music-server";

// --- Song files ---

Bytes frame(const char* id, std::string_view text) {
  return tb::id3Frame(3, id, tb::latin1Body(text));
}

/// An MP3: an ID3v2.3 tag of `frames` (and `padding`), a Xing frame counting 20 frames
/// (522 ms) and a little audio.
Bytes mp3(const Bytes& frames, std::size_t padding = 0) {
  return tb::id3Tag(3, frames, 0, padding) + tb::xingFrame(20) + tb::audioFrames(20);
}

Bytes taggedMp3(std::string_view title, std::string_view artist, std::string_view album) {
  return mp3(frame("TIT2", title) + frame("TPE1", artist) + frame("TALB", album));
}

constexpr std::int64_t kMp3Ms = 20 * 1152 * 1000 / 44100;

/// A PCM WAV file whose tags are an ID3v2 tag in an "id3 " chunk after the audio format,
/// which the tag probe does not look for.
Bytes wavWithId3(std::string_view title, std::string_view artist) {
  Bytes tag = tb::id3Tag(3, frame("TIT2", title) + frame("TPE1", artist));
  if (tag.size() % 2) tag.push_back(0);
  const Bytes format =
      Bytes{1, 0, 1, 0} + tb::littleEndian32(8000) + tb::littleEndian32(8000) + Bytes{1, 0, 8, 0};
  const Bytes chunks = tb::bytesOf("fmt ") + tb::littleEndian32(16) + format + tb::bytesOf("id3 ") +
                       tb::littleEndian32(static_cast<std::uint32_t>(tag.size())) + tag +
                       tb::bytesOf("data") + tb::littleEndian32(8000) + Bytes(8000, 0x80);
  return tb::bytesOf("RIFF") + tb::littleEndian32(static_cast<std::uint32_t>(chunks.size() + 4)) +
         tb::bytesOf("WAVE") + chunks;
}

/// A song as a web folder lists it: names from its URL, nothing read yet.
Track listed(std::string url, std::string title = "Listed Title") {
  Track::Fields fields;
  fields.path = std::move(url);
  fields.title = std::move(title);
  fields.artist = "Listed Artist";
  fields.album = "Listed Album";
  fields.genre = "Unknown Genre";
  fields.source = kSource;
  return Track(std::move(fields));
}

void drainLoop() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class EnrichTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lookup->onlineLookup = false;
    test::runOnLoop(lookup->init());
    progressWatch = source.enrichProgress.subscribe(
        [this](const Progress& value) { progress.push_back(value); });
  }

  void TearDown() override {
    progressWatch.reset();
    lookup.reset();
    client.reset();
    drainLoop();
    server.reset();
    drainLoop();
  }

  /// Serves `bytes` at /music/`name` and gives the song as listed.
  Track serve(const std::string& name, Bytes bytes) {
    server->answer("/music/" + name, test::rangedFile(std::move(bytes)));
    return listed(server->url("/music/" + name));
  }

  void add(std::vector<Track> tracks) {
    test::runOnLoop(library.addWebSource(kSource, std::move(tracks)));
  }

  void enrich() { test::runOnLoop(source.enrich(library, *lookup), std::chrono::seconds(60)); }

  /// Runs an enrichment of `which` and gives what it printed.
  std::string enrichPrinting(WebSource& which,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    testing::internal::CaptureStdout();
    try {
      test::runOnLoop(which.enrich(library, *lookup), limit);
    } catch (const std::exception& error) {
      const std::string printed = testing::internal::GetCapturedStdout();
      ADD_FAILURE() << error.what() << "; printed: " << printed;
      return printed;
    }
    return testing::internal::GetCapturedStdout();
  }

  /// The Range headers of the requests for `url`, in order.
  std::vector<std::string> rangesAsked(const std::string& url) const {
    std::vector<std::string> ranges;
    for (const auto& request : server->requests())
      if (server->url(request.path) == url) ranges.push_back(request.header("Range").value_or(""));
    return ranges;
  }

  const Track& inLibrary(const std::string& path) const {
    for (const auto& track : library.webTracks())
      if (track->path() == path) return *track;
    throw std::runtime_error("not in the library: " + path);
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  test::TempFolder folder;
  std::shared_ptr<const platform::TagReader> tagReader =
      std::make_shared<platform::TagLibTagReader>();
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  std::unique_ptr<platform::SoupHttpClient> client = std::make_unique<platform::SoupHttpClient>();
  Library library{*tagReader, folder.path() / "support" / Library::kCacheFileName};
  std::shared_ptr<MetadataLookup> lookup =
      std::make_shared<MetadataLookup>(MetadataLookup::Collaborators{
          .http = *client, .coverDirectory = folder.path() / "support" / "covers"});
  WebSource source{{.http = *client,
                    .tagReader = tagReader,
                    .temporaryDirectory = folder.path() / "tmp",
                    .sshReader = {}}};
  std::vector<Progress> progress;
  Subscription progressWatch;
};

// --- Reading a range ---

class FetchRangeTest : public EnrichTest {
 protected:
  RangeRead fetch(const std::string& url, std::int64_t start, std::int64_t end) {
    WebEnrichment enrichment({.http = *client, .userAgent = WebSource::kUserAgent});
    return test::runOnLoop(enrichment.fetchRange(url, start, end));
  }

  Bytes file = test::pictureBytes(8 << 20, 5);
  Bytes slice(std::size_t from, std::size_t to) const {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(to + 1));
  }
};

TEST_F(FetchRangeTest, GivesExactlyTheAskedBytesWhetherOrNotTheServerHonoursRanges) {
  server->answer("/ranged", test::rangedFile(file));
  server->answer("/whole", ScriptedAnswer{.body = file});  // ignores Range: 200, whole file

  EXPECT_EQ(fetch(server->url("/ranged"), 1000, 1999), RangeRead(slice(1000, 1999), file.size()));
  EXPECT_EQ(fetch(server->url("/whole"), 1000, 1999), RangeRead(slice(1000, 1999), file.size()));
  // Past the end of the file: what there is.
  EXPECT_EQ(fetch(server->url("/ranged"), file.size() - 10, file.size() + 100).first,
            slice(file.size() - 10, file.size() - 1));

  const auto& asked = server->requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].header("Range"), "bytes=1000-1999");
  EXPECT_EQ(asked[0].header("User-Agent"), WebSource::kUserAgent);
  // The whole file was not waited for: the download stopped once enough had come.
  test::iterateUntil([&] { return server->abandonedAnswers() > 0; }, std::chrono::seconds(5));
  EXPECT_EQ(server->abandonedAnswers(), 1u);
}

TEST_F(FetchRangeTest, TellsTheTotalOnlyWhenTheServerGivesANumber) {
  auto partial = [](std::string contentRange) {
    return ScriptedAnswer{.status = 206,
                          .headers = {{"Content-Range", std::move(contentRange)}},
                          .body = Bytes(10, 7)};
  };
  server->answer("/star", partial("bytes 0-9/*"));
  server->answer("/number", partial("bytes 0-9/ 4321 "));
  server->answer("/none", ScriptedAnswer{.status = 206, .body = Bytes(10, 7)});

  EXPECT_EQ(fetch(server->url("/star"), 0, 9), RangeRead(Bytes(10, 7), std::nullopt));
  EXPECT_EQ(fetch(server->url("/number"), 0, 9), RangeRead(Bytes(10, 7), 4321));
  EXPECT_EQ(fetch(server->url("/none"), 0, 9), RangeRead(Bytes(10, 7), std::nullopt));
}

// A status is the file's own failure; a refused connection is its server's, which is there
// but away; anything else at the transport level means no network at all.
TEST_F(FetchRangeTest, OtherStatusesAreFileErrorsAndARefusedConnectionIsTheServers) {
  using GiveUp = WebEnrichment::GiveUp;
  server->answer("/gone", ScriptedAnswer{.status = 404});
  try {
    fetch(server->url("/gone"), 0, 99);
    FAIL() << "a 404 was taken as data";
  } catch (const WebSourceException& error) {
    EXPECT_STREQ(error.what(), "Error 404");
    EXPECT_FALSE(error.network);
    EXPECT_EQ(WebEnrichment::giveUpOn(std::current_exception(), false), GiveUp::song);
  }
  server->stopListening();
  try {
    fetch(server->url("/gone"), 0, 99);
    FAIL() << "a refused connection gave data";
  } catch (const platform::HttpError& error) {
    EXPECT_TRUE(error.refused) << error.what();
    EXPECT_EQ(WebEnrichment::giveUpOn(std::current_exception(), false), GiveUp::server);
  }
  const auto unreachable = std::make_exception_ptr(
      platform::HttpError("Network is unreachable", platform::HttpError::Kind::connection));
  EXPECT_EQ(WebEnrichment::giveUpOn(unreachable, false), GiveUp::everything);
}

// The 40 s limit on reading a range, on virtual time: a body that brings a little and then
// nothing more fails with a time-out, and the transfer is cancelled.
TEST(FetchRangeTimeTest, ABodyThatStallsFailsAfterFortySeconds) {
  struct StallingClient final : platform::HttpClient {
    Task<platform::HttpResponse> send(platform::HttpRequest request) override {
      sent.push_back(request);
      platform::HttpResponse response;
      response.status = 206;
      response.headers = {{"Content-Range", "bytes 0-999/5000"}};
      channel.push(Bytes(100, 1));
      response.body = channel.stream();
      co_return response;
    }
    std::vector<platform::HttpRequest> sent;
    ByteChannel channel;
  };
  VirtualScheduler scheduler;
  SchedulerScope scope(scheduler);
  StallingClient client;
  WebEnrichment enrichment({.http = client, .userAgent = WebSource::kUserAgent});
  const TimePoint start = scheduler.now();

  EXPECT_THROW(
      test::runVirtual(scheduler, enrichment.fetchRange("http://example.test/a.mp3", 0, 999)),
      TimeoutError);
  EXPECT_GE(scheduler.now() - start, std::chrono::seconds(40));
  EXPECT_LT(scheduler.now() - start, std::chrono::seconds(41));
  EXPECT_TRUE(client.channel.isCancelled());
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].timeout, std::chrono::seconds(15));
}

// --- Enrichment ---

/// An SSH server in memory: "refused.mp3" is refused, "broken.mp3" loses the connection.
Task<RangeRead> readSsh(std::shared_ptr<std::map<std::string, Bytes>> files, std::string path,
                        std::int64_t start, std::int64_t end) {
  if (path.ends_with("refused.mp3")) throw platform::SftpStatusError("No such file");
  if (path.ends_with("broken.mp3")) throw std::runtime_error("Connection lost");
  const Bytes& file = files->at(path);
  const auto from = std::min<std::int64_t>(start, std::ssize(file));
  const auto to = std::min<std::int64_t>(end + 1, std::ssize(file));
  co_return RangeRead(Bytes(file.begin() + from, file.begin() + to), std::ssize(file));
}

// A song is read until its whole tag is in hand, whether or not it looks for its folder's
// picture: fields may follow the picture. A tag that fills the first read leaves the
// length to a read of the audio just after it.
TEST_F(EnrichTest, ReadsTheWholeTagAndTheAudioAfterItOnlyWhenNeeded) {
  const Bytes picture = test::pictureBytes(200'000, 9);
  const Bytes bigTag =
      mp3(frame("TIT2", "Big") + frame("TPE1", "Painter") + frame("TALB", "Canvas") +
          tb::id3Frame(3, "APIC", tb::apicBody(picture)) + frame("TRCK", "8"));
  const Bytes filling =
      mp3(frame("TIT2", "Full") + frame("TPE1", "Stuffer") + frame("TALB", "Padding"), 65'200);
  const auto tagEnd = static_cast<std::int64_t>(id3TagSize(filling));
  const Track wantsArt = serve("Painter/Canvas/01.mp3", bigTag);
  const Track hasCover = serve("Painter/Framed/01.mp3", bigTag);
  const Track padded = serve("Stuffer/Padding/01.mp3", filling);
  const Track small = serve("Quiet/Small/01.mp3", taggedMp3("Small", "Quiet", "Little"));
  ASSERT_TRUE(test::runOnLoop(
      lookup->storeCover(std::make_shared<Track>(hasCover), test::pictureBytes(500, 1))));
  add({wantsArt, hasCover, padded, small});

  enrich();

  const std::vector<std::string> wholeTag = {"bytes=0-65535", "bytes=0-262143"};
  EXPECT_EQ(rangesAsked(wantsArt.path()), wholeTag);
  EXPECT_EQ(rangesAsked(hasCover.path()), wholeTag);
  EXPECT_EQ(rangesAsked(padded.path()),
            (std::vector<std::string>{"bytes=0-65535", "bytes=" + std::to_string(tagEnd) + "-" +
                                                           std::to_string(tagEnd + 4095)}));
  EXPECT_EQ(rangesAsked(small.path()), (std::vector<std::string>{"bytes=0-65535"}));

  const Track& read = inLibrary(wantsArt.path());
  EXPECT_EQ(read.title(), "Big");
  EXPECT_EQ(read.artist(), "Painter");
  EXPECT_EQ(read.album(), "Canvas");
  EXPECT_EQ(read.durationMs(), kMp3Ms);
  EXPECT_TRUE(read.tagged());
  EXPECT_TRUE(read.probed());
  // The picture became the cover of the song's album, as the tag names it.
  const auto coverPath = lookup->cachedCoverPath(read);
  ASSERT_TRUE(coverPath);
  EXPECT_EQ(test::readFile(*coverPath), picture);
  EXPECT_EQ(inLibrary(hasCover.path()).durationMs(), kMp3Ms);
  EXPECT_EQ(inLibrary(hasCover.path()).trackNumber(), 8);
  EXPECT_EQ(inLibrary(padded.path()).durationMs(), kMp3Ms);
  EXPECT_EQ(inLibrary(small.path()).title(), "Small");

  EXPECT_EQ(progress, (std::vector<Progress>{std::pair(0, 4), std::pair(1, 4), std::pair(2, 4),
                                             std::pair(3, 4), std::pair(4, 4), std::nullopt}));
  // The library cache on disk holds the tags too.
  Library reloaded(*tagReader, folder.path() / "support" / Library::kCacheFileName);
  test::runOnLoop(reloaded.loadCache());
  ASSERT_EQ(reloaded.webTracks().size(), 4u);
  for (const auto& track : reloaded.webTracks()) EXPECT_TRUE(track->probed()) << track->path();
}

// Every song is read once, whatever it holds: tags the probe reads, tags only the general
// reader knows, tags with nothing usable, or no file at all.
TEST_F(EnrichTest, EachSongIsReadOnceAndKeepsItsListedNamesWhereTheFileSaysNothing) {
  struct Case {
    std::string name;
    std::optional<Bytes> bytes;  // none: the server answers 404
    std::string title, artist;
    bool tagged;
  };
  const Bytes nulTitle = tb::flacFile(
      tb::flacBlock(0, tb::streamInfoBody(44100, 441000)) +
      tb::flacBlock(4, tb::vorbisCommentBody({std::string_view("TITLE=\0\0\0", 9), "ARTIST=Nul"}),
                    true));
  const std::vector<Case> cases = {
      {"a/tagged.mp3", taggedMp3("Real Title", "Real Artist", "Real Album"), "Real Title",
       "Real Artist", true},
      {"b/missing.mp3", std::nullopt, "Listed Title", "Listed Artist", false},
      {"c/nul-title.flac", nulTitle, "Listed Title", "Nul", false},
      {"d/noise.mp3", tb::bytesOf(std::string(3000, 'x')), "Listed Title", "Listed Artist", false},
      {"e/id3-chunk.wav", wavWithId3("Wave Title", "Wave Artist"), "Wave Title", "Wave Artist",
       true},
  };
  std::vector<Track> tracks;
  for (const auto& c : cases) {
    if (c.bytes)
      tracks.push_back(serve(c.name, *c.bytes));
    else
      tracks.push_back(listed(server->url("/music/" + c.name)));
  }
  add(tracks);

  enrich();
  const std::size_t requestsAfterFirst = server->requests().size();
  enrich();

  EXPECT_EQ(server->requests().size(), requestsAfterFirst) << "a probed song was read again";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Track& track = inLibrary(tracks[i].path());
    EXPECT_TRUE(track.probed());
    EXPECT_EQ(track.title(), cases[i].title);
    EXPECT_EQ(track.artist(), cases[i].artist);
    EXPECT_EQ(track.tagged(), cases[i].tagged);
  }
  EXPECT_EQ(inLibrary(tracks[1].path()).album(), "Listed Album");
  EXPECT_EQ(inLibrary(tracks[2].path()).durationMs(), 10'000);
  // The general reader's copies of the files are gone.
  EXPECT_TRUE(!fs::exists(folder.path() / "tmp") || fs::is_empty(folder.path() / "tmp"));
}

// A lost connection stops the whole enrichment: what was read is kept, the rest waits for
// the next run, and a line says why.
// Songs played that the library does not hold are read the same way and handed back, the
// library left alone; a song whose file says nothing keeps its listed names, read once.
TEST_F(EnrichTest, SongsOutsideTheLibraryAreReadAndHandedBack) {
  const Track named = serve("01-one.mp3", taggedMp3("Paper", "Aster", "Suns"));
  const Track silent = serve("02-two.mp3", tb::bytesOf("no tag at all"));
  std::map<std::string, Track> found;
  int batches = 0;
  test::runOnLoop(source.readDetails(
                      {std::make_shared<const Track>(named), std::make_shared<const Track>(silent)},
                      [&](const std::map<std::string, Track>& records) {
                        ++batches;
                        for (const auto& [path, track] : records)
                          found.insert_or_assign(path, track);
                      }),
                  std::chrono::seconds(30));
  EXPECT_EQ(batches, 1);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at(named.path()).title(), "Paper");
  EXPECT_EQ(found.at(named.path()).artist(), "Aster");
  EXPECT_TRUE(found.at(named.path()).probed());
  EXPECT_EQ(found.at(silent.path()).title(), silent.title());
  EXPECT_TRUE(found.at(silent.path()).probed());
  EXPECT_TRUE(library.webTracks().empty());
  EXPECT_EQ(rangesAsked(silent.path()).size(), 1u);
}

TEST_F(EnrichTest, ALostConnectionStopsAndKeepsWhatWasRead) {
  std::vector<Track> tracks;
  for (int i = 1; i <= 5; ++i)
    tracks.push_back(serve("Band/Album/" + std::to_string(i) + ".mp3",
                           taggedMp3("Song " + std::to_string(i), "Band", "Album")));
  const Bytes last = taggedMp3("Song 6", "Band", "Album");
  // Taken last and answered late, so the others are done when its connection breaks.
  server->answer("/music/Band/Album/6.mp3", [&](const test::ReceivedRequest& request) {
    ScriptedAnswer answer = test::rangedFile(last)(request);
    answer.headDelay = std::chrono::milliseconds(700);
    answer.cutAfter = 50;
    return answer;
  });
  tracks.push_back(listed(server->url("/music/Band/Album/6.mp3")));
  add(tracks);

  const std::string printed = enrichPrinting(source);

  EXPECT_NE(printed.find(WebEnrichment::kStoppedLine), std::string::npos) << printed;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(inLibrary(tracks[i].path()).title(), "Song " + std::to_string(i + 1));
  EXPECT_FALSE(inLibrary(tracks[5].path()).probed());
  EXPECT_EQ(progress.back(), std::nullopt);

  // The next run starts over with only the song still unread.
  server->answer("/music/Band/Album/6.mp3", test::rangedFile(last));
  const std::size_t asked = server->requests().size();
  enrich();
  EXPECT_EQ(inLibrary(tracks[5].path()).title(), "Song 6");
  for (std::size_t i = asked; i < server->requests().size(); ++i)
    EXPECT_EQ(server->requests()[i].path, "/music/Band/Album/6.mp3");
}

// A saved address whose server is away while the network works (its port refuses) is left
// for a later run; the other servers' songs still get their tags.
TEST_F(EnrichTest, AServerThatRefusesIsSkippedAndTheOthersAreStillRead) {
  LoopbackHttpServer away;
  away.stopListening();
  std::vector<Track> tracks;
  for (int i = 1; i <= 4; ++i) {
    const std::string name = std::to_string(i) + ".mp3";
    tracks.push_back(listed(away.url("/music/Gone/" + name)));
    tracks.push_back(
        serve("Band/Album/" + name, taggedMp3("Song " + std::to_string(i), "Band", "Album")));
  }
  add(tracks);

  const std::string printed = enrichPrinting(source);

  EXPECT_EQ(printed.find(WebEnrichment::kStoppedLine), std::string::npos) << printed;
  EXPECT_NE(printed.find(std::string(WebEnrichment::kSkippedLine) + away.url("") + ": "),
            std::string::npos)
      << printed;
  for (std::size_t i = 0; i < tracks.size(); i += 2) {
    SCOPED_TRACE(tracks[i + 1].path());
    EXPECT_FALSE(inLibrary(tracks[i].path()).probed()) << "left for a later run";
    EXPECT_EQ(inLibrary(tracks[i].path()).title(), "Listed Title");
    EXPECT_EQ(inLibrary(tracks[i + 1].path()).title(), "Song " + std::to_string(i / 2 + 1));
    EXPECT_TRUE(inLibrary(tracks[i + 1].path()).tagged());
  }
  EXPECT_EQ(progress.back(), std::nullopt);

  // Back again, its songs are read by the next run.
  away.listen();
  for (int i = 1; i <= 4; ++i)
    away.answer("/music/Gone/" + std::to_string(i) + ".mp3",
                test::rangedFile(taggedMp3("Back " + std::to_string(i), "Gone", "Album")));
  enrich();
  EXPECT_EQ(inLibrary(tracks[0].path()).title(), "Back 1");
  EXPECT_TRUE(inLibrary(tracks[6].path()).probed());
}

// The run does not wait for songs still being read when another song's connection breaks.
TEST_F(EnrichTest, AFailureAbandonsTheOtherReadsAtOnce) {
  std::vector<Track> tracks;
  for (const std::string name : {"Stuck/1.mp3", "Stuck/2.mp3"}) {
    server->answer("/music/" + name, ScriptedAnswer{.headDelay = test::kForever});
    tracks.push_back(listed(server->url("/music/" + name)));
  }
  server->answer("/music/Broken/3.mp3", ScriptedAnswer{.body = Bytes(70'000, 1), .cutAfter = 10});
  tracks.push_back(listed(server->url("/music/Broken/3.mp3")));
  add(tracks);

  const std::string printed = enrichPrinting(source, std::chrono::seconds(5));

  EXPECT_NE(printed.find(WebEnrichment::kStoppedLine), std::string::npos) << printed;
  for (const auto& track : tracks) EXPECT_FALSE(inLibrary(track.path()).probed());
  EXPECT_EQ(progress, (std::vector<Progress>{std::pair(0, 3), std::nullopt}));
}

TEST_F(EnrichTest, TheLibraryIsWrittenEveryTwentyFiveSongsAndAtTheEnd) {
  std::vector<Track> tracks;
  for (int i = 0; i < 60; ++i)
    tracks.push_back(serve("Many/" + std::to_string(i) + ".mp3",
                           taggedMp3("Song " + std::to_string(i), "Many", "Songs")));
  add(tracks);
  std::vector<long> probedAtEachChange;
  auto watch = library.addListener([&] {
    probedAtEachChange.push_back(std::count_if(library.tracks().begin(), library.tracks().end(),
                                               [](const TrackRef& t) { return t->probed(); }));
  });

  enrich();

  EXPECT_EQ(probedAtEachChange, (std::vector<long>{25, 50, 60}));
}

// A call while a run is going returns at once; the songs added meanwhile are read by the
// running one, in its next pass.
TEST_F(EnrichTest, ASecondCallJoinsNothingAndNewSongsAreTakenByTheNextPass) {
  std::vector<Track> first;
  for (int i = 0; i < 3; ++i) {
    const std::string path = "/music/Slow/" + std::to_string(i) + ".mp3";
    server->answer(path, test::rangedFile(taggedMp3("Slow", "Slow Band", "Slow Album"),
                                          std::chrono::milliseconds(300)));
    first.push_back(listed(server->url(path)));
  }
  add(first);
  bool firstEnded = false;
  auto running = [&]() -> Task<void> {
    co_await source.enrich(library, *lookup);
    firstEnded = true;
  };
  SpawnHandle handle = spawn(running());
  ASSERT_TRUE(test::iterateUntil([&] { return !server->requests().empty(); }));

  const Track late = serve("Late/late.mp3", taggedMp3("Late", "Late Band", "Late Album"));
  std::vector<Track> all = first;
  all.push_back(late);
  add(all);
  const auto secondStarted = std::chrono::steady_clock::now();
  test::runOnLoop(source.enrich(library, *lookup));
  EXPECT_LT(std::chrono::steady_clock::now() - secondStarted, std::chrono::milliseconds(250));
  EXPECT_FALSE(firstEnded);

  ASSERT_TRUE(test::iterateUntil([&] { return firstEnded; }, std::chrono::seconds(20)));
  EXPECT_EQ(inLibrary(late.path()).title(), "Late");
  EXPECT_EQ(rangesAsked(late.path()).size(), 1u);
  for (const auto& track : first) EXPECT_EQ(rangesAsked(track.path()).size(), 1u);
  EXPECT_EQ(progress, (std::vector<Progress>{std::pair(0, 3), std::pair(1, 3), std::pair(2, 3),
                                             std::pair(3, 3), std::pair(0, 1), std::pair(1, 1),
                                             std::nullopt}));
}

// SSH songs go through the SSH reader: a refused file is given up like a missing web file,
// any other SSH failure stops the run.
TEST_F(EnrichTest, AnSshRefusalSkipsTheSongAndAnyOtherSshFailureStops) {
  auto files = std::make_shared<std::map<std::string, Bytes>>();
  (*files)["sftp://box/music/A/ok.mp3"] = taggedMp3("Over SSH", "Shell", "Tunnel");
  WebSource sshSource(
      {.http = *client,
       .tagReader = tagReader,
       .temporaryDirectory = folder.path() / "tmp",
       .sshReader = [files](std::string path, std::int64_t start, std::int64_t end) {
         return readSsh(files, std::move(path), start, end);
       }});
  add({listed("sftp://box/music/A/ok.mp3"), listed("sftp://box/music/B/refused.mp3"),
       listed("sftp://box/music/C/broken.mp3")});

  const std::string printed = enrichPrinting(sshSource);

  EXPECT_NE(printed.find(std::string(WebEnrichment::kStoppedLine) + "Connection lost"),
            std::string::npos)
      << printed;
  EXPECT_EQ(inLibrary("sftp://box/music/A/ok.mp3").title(), "Over SSH");
  EXPECT_TRUE(inLibrary("sftp://box/music/B/refused.mp3").probed());
  EXPECT_EQ(inLibrary("sftp://box/music/B/refused.mp3").title(), "Listed Title");
  EXPECT_FALSE(inLibrary("sftp://box/music/C/broken.mp3").probed());
  // Without an SSH reader the SSH songs wait, unread, and the run ends.
  enrich();
  EXPECT_FALSE(inLibrary("sftp://box/music/C/broken.mp3").probed());
}

}  // namespace
}  // namespace hv

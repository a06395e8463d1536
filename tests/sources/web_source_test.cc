// Resolving web addresses against the loopback HTTP server with the desktop HTTP client.
#include "app/sources/web_source.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/async/glib_scheduler.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/self_signed.h"

namespace hv {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedAnswer;

// The headers are taken by value, so adding the type here leaves the caller's list alone.
ScriptedAnswer typed(std::string type, std::string body, platform::HttpHeaders more = {}) {
  more.emplace_back("Content-Type", std::move(type));
  return ScriptedAnswer{.headers = std::move(more), .body = test::bytesOf(body)};
}

// A radio station: announced as endless audio that never stops coming.
ScriptedAnswer station(platform::HttpHeaders headers) {
  // After 4096 of its 1 MiB the body stalls for good, so code that waits for the end of the answer
  // never finishes.
  return ScriptedAnswer{.headers = std::move(headers),
                        .body = Bytes(1 << 20, 0xff),
                        .stallAfter = 4096,
                        .stallFor = test::kForever};
}

// Members are built in the order declared and destroyed in reverse: the scheduler is in scope
// before the client and web exist, and web, which is built from client, goes first.
class WebSourceTest : public ::testing::Test {
 protected:
  // Runs the loop until the lookup ends, with a limit of 30 seconds. What the lookup throws comes
  // out here, which failure() relies on.
  std::vector<Track> resolve(const std::string& address) {
    return test::runOnLoop(web.resolve(address), std::chrono::seconds(30));
  }

  // The sentence and flag the address fails with.
  std::pair<std::string, bool> failure(const std::string& address) {
    try {
      resolve(address);
    } catch (const WebSourceException& error) {
      return {error.what(), error.network};
    }
    // An address that resolves fails the test, but the function still has to return something, so
    // the caller then compares against an empty sentence and false.
    ADD_FAILURE() << address << " resolved";
    return {};
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  // Held by pointer so that a test can shut the server down or put a secure one in its place.
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  platform::SoupHttpClient client;
  WebSource web{{.http = client}};
};

// A name ending in ".mp3" is no proof of a song: Icecast names its mounts "/stream.mp3".
// The answer's headers decide, and only a stream's answer changes what the name said.
TEST_F(WebSourceTest, ASongAddressIsAskedWhetherItIsAStream) {
  server->answer("/stream.mp3", station({{"Content-Type", "audio/mpeg"},
                                         {"icy-name", "Loop FM"},
                                         {"icy-genre", "Jazz"},
                                         {"icy-metaint", "16000"}}));
  ScriptedAnswer endless = station({{"Content-Type", "audio/ogg"}});
  endless.withoutLength = true;
  server->answer("/endless.ogg", endless);
  server->answer("/b/song.mp3", ScriptedAnswer{.headers = {{"Content-Type", "audio/mpeg"}},
                                               .body = Bytes(1 << 20, 0xff),
                                               .stallAfter = 4096});

  const auto radio = resolve(server->url("/stream.mp3"));
  ASSERT_EQ(radio.size(), 1u);
  EXPECT_TRUE(radio[0].live());
  EXPECT_EQ(radio[0].title(), "Loop FM");
  EXPECT_EQ(radio[0].genre(), "Jazz");
  EXPECT_EQ(radio[0].source(), server->url("/stream.mp3"));
  EXPECT_TRUE(resolve(server->url("/endless.ogg")).at(0).live());

  // A file, an error and an address that does not answer all stay songs by their names.
  const auto file = resolve(server->url("/b/song.mp3"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_FALSE(file[0].live());
  const auto missing = resolve(server->url("/a/01_My_Song.MP3"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_FALSE(missing[0].live());
  EXPECT_EQ(missing[0].title(), "My Song");
  EXPECT_EQ(missing[0].source(), server->url("/a/01_My_Song.MP3"));
  EXPECT_EQ(server->completedAnswers(), 1u);  // only the 404; no body was read
  const std::string gone = server->url("/gone.mp3");
  server.reset();
  EXPECT_FALSE(resolve(gone).at(0).live());
}

// A station's playlist lists its mount as a song would be named; a few such entries are
// asked, a longer list is taken as the songs its names say.
TEST_F(WebSourceTest, AStationsPlaylistEntriesAreAskedWhatTheyAre) {
  server->answer("/stream.mp3", station({{"Content-Type", "audio/mpeg"}, {"icy-name", "Loop FM"}}));
  server->answer("/station.m3u", typed("audio/x-mpegurl", "/stream.mp3\n"));
  server->answer("/station.pls",
                 typed("audio/x-scpls", "[playlist]\nFile1=/stream.mp3\nTitle1=Loop\n"));
  server->answer("/stream.mp3.xspf",
                 typed("application/xspf+xml",
                       "<playlist><trackList><track><location>/stream.mp3</location>"
                       "<title>Now playing</title></track></trackList></playlist>"));
  for (const char* path : {"/station.m3u", "/station.pls", "/stream.mp3.xspf"}) {
    SCOPED_TRACE(path);
    const auto tracks = resolve(server->url(path));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(tracks[0].live());
    EXPECT_EQ(tracks[0].title(), "Loop FM");
    EXPECT_EQ(tracks[0].source(), server->url(path));
  }

  std::string many = "#EXTM3U\n";
  for (int i = 0; i < 5; ++i) many += "stream.mp3\n";
  server->answer("/many.m3u", typed("audio/x-mpegurl", many));
  const std::size_t before = server->requests().size();
  const auto songs = resolve(server->url("/many.m3u"));
  ASSERT_EQ(songs.size(), 5u);
  EXPECT_FALSE(songs[0].live());
  EXPECT_EQ(server->requests().size(), before + 1);
}

TEST_F(WebSourceTest, AudioAnswersAreStreamsOrSongsWithoutReadingThem) {
  server->answer("/radio", station({{"Content-Type", "audio/mpeg"}, {"icy-name", "  Jazz FM  "}}));
  // Unlike the stations, this answer has no "icy-" header and keeps its length, which is what
  // makes it a song.
  server->answer("/file", ScriptedAnswer{.headers = {{"Content-Type", "audio/mpeg"}},
                                         .body = Bytes(1 << 20, 0xff),
                                         .stallAfter = 4096});
  server->answer("/ogg", station({{"Content-Type", "application/ogg"}, {"Transfer-Encoding", ""}}));

  const auto radio = resolve(server->url("/radio"));
  ASSERT_EQ(radio.size(), 1u);
  EXPECT_TRUE(radio[0].live());
  EXPECT_EQ(radio[0].title(), "Jazz FM");
  EXPECT_EQ(radio[0].album(), "Jazz FM");
  EXPECT_EQ(radio[0].genre(), "Internet radio");
  // The request must ask for stream metadata with this header. Using at() makes a missing request
  // throw instead of reading past the end.
  EXPECT_EQ(server->requests().at(0).header("Icy-MetaData"), "1");

  // A length and no "icy-" header: a song of its own.
  const auto file = resolve(server->url("/file"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_FALSE(file[0].live());
  EXPECT_EQ(file[0].title(), "file");
  // Neither body was read to its end (each would stall forever).
  EXPECT_EQ(server->completedAnswers(), 0u);
}

TEST_F(WebSourceTest, PlaylistsAreFoundByNameTypeOrContent) {
  const std::string m3u = "#EXTM3U\n#EXTINF:215,Artist - Song\nsong.mp3\n";
  server->answer("/lists/mix.m3u", typed("application/octet-stream", m3u));
  server->answer("/lists/typed", typed("audio/x-mpegurl", m3u));
  server->answer("/lists/plain", typed("text/plain", "  \n #EXTM3U\nsong.mp3\n"));
  server->answer("/lists/prose", typed("text/plain", "Hello, this is no playlist\n"));
  server->answer("/lists/pls", typed("audio/x-scpls", "[playlist]\nFile1=song.mp3\n"));
  const std::string xspf =
      "<?xml version=\"1.0\"?><playlist><trackList><track><location>song.mp3</location>"
      "<duration>215000</duration></track></trackList></playlist>";
  server->answer("/lists/mix.xspf", typed("application/octet-stream", xspf));
  server->answer("/lists/xspf", typed("application/xspf+xml", xspf));
  server->answer("/lists/xml", typed("text/xml", xspf));

  for (const char* path : {"/lists/mix.m3u", "/lists/typed", "/lists/plain", "/lists/pls",
                           "/lists/mix.xspf", "/lists/xspf", "/lists/xml"}) {
    SCOPED_TRACE(path);
    const auto tracks = resolve(server->url(path));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].path(), server->url("/lists/song.mp3"));
    EXPECT_EQ(tracks[0].source(), server->url(path));
  }
  EXPECT_EQ(resolve(server->url("/lists/mix.m3u"))[0].durationMs(), 215000);
  EXPECT_EQ(failure(server->url("/lists/prose")),
            std::pair(std::string(WebSource::kNotMusic), false));
  EXPECT_EQ(failure(server->url("/lists/missing.pls")),
            std::pair(WebSource::answeredWithError(404), false));
  EXPECT_EQ(failure(server->url("/missing")), std::pair(WebSource::answeredWithError(404), false));
}

TEST_F(WebSourceTest, AWebFolderIsCrawledWithinItsOwnTree) {
  const auto page = [](std::string links) { return typed("text/html; charset=utf-8", links); };
  // Only the Artist/ and one/ folders and the Tom & Jerry song may be followed or taken. The
  // parent, sorting, sibling, foreign host, query, fragment and self links must all be dropped.
  server->answer("/music/", page(R"(<a href="../">Parent</a> <a href="?C=N;O=D">Name</a>
      <a href="/other/">Other</a> <a href="http://elsewhere.example/music/x.mp3">x</a>
      <a href="get.mp3?download=1">dl</a> <a href='Artist/'>Artist</a>
      <a HREF = "Tom &amp; Jerry.mp3">t</a> <a href="#top">top</a> <a href="/music/">self</a>
      <a href="one/">one</a>)"));
  server->answer("/music/Artist/", page(R"(<a href="Album/">Album</a> <a href="/music/">up</a>)"));
  // The second link leads back to the song on the root page, spelled with "%20" this time. It must
  // be recognised as the same address and listed once.
  server->answer(
      "/music/Artist/Album/",
      page(R"(<a href="01%20Intro.flac">1</a> <a href="/music/Tom%20&amp;%20Jerry.mp3">)"));
  // Folders down to four levels below the root are read, the fifth is not.
  server->answer("/music/one/", page(R"(<a href="two/">)"));
  server->answer("/music/one/two/", page(R"(<a href="three/">)"));
  server->answer("/music/one/two/three/", page(R"(<a href="four/">)"));
  server->answer("/music/one/two/three/four/", page(R"(<a href="deep4.mp3"> <a href="five/">)"));
  // This page is served although it must not be read, so a crawl that goes too deep would give
  // itself away by an extra song and a request.
  server->answer("/music/one/two/three/four/five/", page(R"(<a href="deep5.mp3">)"));

  // The crawl must start from the redirected address: against "/music" without its slash,
  // "Artist/" would resolve to "/Artist/".
  server->redirect("/music", "/music/");
  const auto tracks = resolve(server->url("/music"));
  std::vector<std::string> paths;
  for (const auto& track : tracks) paths.push_back(track.path());
  EXPECT_EQ(paths, (std::vector<std::string>{server->url("/music/Tom%20&%20Jerry.mp3"),
                                             server->url("/music/Artist/Album/01%20Intro.flac"),
                                             server->url("/music/one/two/three/four/deep4.mp3")}));
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[1].artist(), "Artist");
  EXPECT_EQ(tracks[1].album(), "Album");
  EXPECT_EQ(tracks[1].title(), "Intro");
  EXPECT_EQ(tracks[1].trackNumber(), 1);
  // The source stays the address as asked for, not the one the redirect led to.
  EXPECT_EQ(tracks[1].source(), server->url("/music"));
  // Staying inside the tree is checked on the requests too, since a page fetched outside it might
  // add no track and go unseen.
  for (const auto& request : server->requests()) {
    EXPECT_TRUE(request.path.starts_with("/music")) << request.path;
    EXPECT_NE(request.path, "/music/one/two/three/four/five/");
  }

  server->answer("/empty/", page(R"(<a href="notes.txt">)"));
  EXPECT_EQ(failure(server->url("/empty/")),
            std::pair(std::string(WebSource::kNoMusicFiles), false));
}

TEST_F(WebSourceTest, HugeFolderPagesAreScannedWhileTheLoopKeepsTurning) {
  const auto page = [](std::string links) { return typed("text/html", std::move(links)); };
  // A page with a megabyte-long inline picture in one link.
  server->answer("/pictured/", page(R"(<a href="data:image/png;base64,)" +
                                    std::string(1 << 20, 'A') + R"(">x</a><a href="a.mp3">)"));
  EXPECT_EQ(resolve(server->url("/pictured/")).size(), 1u);

  // Nearly 16 MiB of links, one song each: the first 5000 are taken.
  std::string links;
  // A row is at most 31 bytes (25 fixed and up to six digits), so the last one added cannot pass
  // the 64 bytes kept free below 16 MiB. That makes over 540000 links.
  for (int i = 0; links.size() < (16 << 20) - 64; ++i)
    links += "<a href=\"song" + std::to_string(i) + ".mp3\">s</a>\n";
  server->answer("/huge/", page(std::move(links)));
  // Started only after the page is built, so the time spent building it does not count as a stall.
  test::LoopStallMeter stalls;
  const std::size_t found = resolve(server->url("/huge/")).size();
  const auto stall = stalls.longest();
  EXPECT_EQ(found, 5000u);
  // A scan on the loop holds it for many seconds; what stays there is reading and naming.
  EXPECT_LT(stall, std::chrono::seconds(2));
}

TEST_F(WebSourceTest, AnAddressWithoutSchemeFallsBackToPlainHttp) {
  server->answer("/radio", station({{"Content-Type", "audio/mpeg"}, {"icy-name", "Loop"}}));
  // The secure try fails on this plain server, so the same address goes over http.
  const std::string address = "127.0.0.1:" + std::to_string(server->port()) + "/radio";
  const auto tracks = resolve(address);
  ASSERT_EQ(tracks.size(), 1u);
  // Both path and source carry the http address that worked, not the https one tried first.
  EXPECT_EQ(tracks[0].path(), "http://" + address);
  EXPECT_EQ(tracks[0].source(), "http://" + address);

  // Nothing listens: the second try's failure is what the user reads.
  const int port = server->port();
  server.reset();
  const auto [sentence, network] = failure("127.0.0.1:" + std::to_string(port) + "/radio");
  // The sentence ends here: a loopback address gets no home network hint.
  EXPECT_EQ(sentence, "Couldn\u2019t connect to 127.0.0.1 (Connection refused).");
  EXPECT_TRUE(network);
}

// What the player is told when a song will not load: a server that is there and refuses
// the address, in this source's words, apart from one that answers or may soon.
TEST_F(WebSourceTest, ASongsServerTellsWhetherItRefusesTheAddressForGood) {
  struct Case {
    const char* path;
    int status;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"/song.mp3", 200, std::nullopt},
      {"/gone.mp3", 404, "The address answered with error 404."},
      {"/removed.mp3", 410, "The address answered with error 410."},
      {"/private.mp3", 403, "The address answered with error 403."},
      {"/slow.mp3", 408, std::nullopt},
      {"/busy.mp3", 429, std::nullopt},
      {"/broken.mp3", 503, std::nullopt},
  };
  for (const Case& each : cases)
    server->answer(each.path, ScriptedAnswer{.status = each.status, .body = Bytes(4096, 1)});
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path);
    const WebAnswer answer = test::runOnLoop(web.answer(server->url(each.path)));
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.refusal, each.refusal);
  }

  // Nothing listens on the port of a host that is there.
  const std::string url = server->url("/song.mp3");
  server->stopListening();
  const WebAnswer refused = test::runOnLoop(web.answer(url));
  EXPECT_TRUE(refused.answered);
  EXPECT_EQ(refused.refusal, "Couldn\u2019t connect to 127.0.0.1 (Connection refused).");
  EXPECT_FALSE(test::runOnLoop(web.answer("ftp://127.0.0.1/song.mp3")).answered);
}

TEST_F(WebSourceTest, AnUntrustedSecureServerGetsTheTlsSentence) {
  // Replaces the plain server before the address is built, since the port is read from the new
  // one. With https written out there is no second try over http.
  server = std::make_unique<LoopbackHttpServer>(test::kSelfSignedPem);
  server->answer("/radio", station({{"Content-Type", "audio/mpeg"}}));
  const std::string address = "https://127.0.0.1:" + std::to_string(server->port()) + "/radio";
  EXPECT_EQ(failure(address), std::pair(std::string(WebSource::kTlsFailed), true));
}

// A blank address counts as empty once trimmed. The refusal arrives through the same call as
// network failures do, but with the flag false.
TEST_F(WebSourceTest, BadAddressesAreRefusedBeforeAnyRequest) {
  for (const char* address : {"ftp://example.com/a.mp3", "https://", "  "}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(failure(address), std::pair(std::string(WebSource::kNotAnAddress), false));
  }
}

}  // namespace
}  // namespace hv

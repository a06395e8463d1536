// Naming songs and streams from their URLs, and reading playlists, without a network.
#include <gtest/gtest.h>

#include "app/sources/page_links.h"
#include "app/sources/web_source.h"
#include "app/sources/xspf.h"

namespace hv {
namespace {

// The text must parse, because the result is dereferenced without a check. Tests of refused text
// call WebUrl::parse directly.
WebUrl url(const std::string& text) {
  return *WebUrl::parse(text);
}

// One row: an address, the crawl root if there is one, and the names expected from them. A number
// of 0 means no track number was found.
struct Named {
  std::string address;
  std::optional<std::string> root;
  std::string title, artist, album;
  int number;
};

// In "01_My_Song.MP3" the leading 01 becomes the track number, underscores become spaces and the
// extension goes in either case. Without a root the nearest folder is the album, and the host
// stands in when there is no folder.
TEST(FileTrack, NamesSongsFromTheirUrls) {
  const std::vector<Named> cases = {
      {"https://host/a/01_My_Song.MP3", {}, "My Song", "Unknown Artist", "a", 1},
      {"https://host/Queen%20-%20Innuendo.mp3", {}, "Innuendo", "Queen", "host", 0},
      // Two folders below the crawl root: artist and album.
      {"https://host/music/Artist/Album/01%20Intro.flac", "https://host/music/", "Intro", "Artist",
       "Album", 1},
      // One folder below the root is only an album; the " - " split then names the artist.
      {"https://host/music/Album/Band%20-%20Song.ogg", "https://host/music/", "Song", "Band",
       "Album", 0},
      // A dot first in the name is no extension; four digits are no track number.
      {"https://host/x/.hidden", {}, ".hidden", "Unknown Artist", "x", 0},
      {"https://host/x/2001_Odyssey.mp3", {}, "2001 Odyssey", "Unknown Artist", "x", 0},
      {"https://host/", {}, "host", "Unknown Artist", "host", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::optional<WebUrl> root;
    if (c.root) root = url(*c.root);
    const Track track = WebSource::fileTrack(url(c.address), "src", root);
    EXPECT_EQ(track.title(), c.title);
    EXPECT_EQ(track.artist(), c.artist);
    EXPECT_EQ(track.album(), c.album);
    EXPECT_EQ(track.trackNumber(), c.number);
    // These hold for each row: a URL gives no genre, and a track named from one is neither live
    // nor probed.
    EXPECT_EQ(track.genre(), "Unknown Genre");
    EXPECT_EQ(track.source(), "src");
    EXPECT_FALSE(track.live());
    EXPECT_FALSE(track.probed());
  }
}

// The given title replaces only the name part, so "07-x" still yields track 7. The length is in
// seconds: 215 becomes 215000 ms.
TEST(FileTrack, AGivenTitleKeepsTheNumberAndGivesTheLength) {
  const Track track = WebSource::fileTrack(url("https://h/d/07-x.mp3"), "s", {}, "Given", 215);
  EXPECT_EQ(track.title(), "Given");
  EXPECT_EQ(track.trackNumber(), 7);
  EXPECT_EQ(track.durationMs(), 215000);
  // A negative length means unknown and must come out as 0, not as -1000 ms.
  EXPECT_EQ(WebSource::fileTrack(url("https://h/d/x.mp3"), "s", {}, {}, -1).durationMs(), 0);
}

TEST(LiveTrack, IsNamedAfterItsStationOrHost) {
  const Track named =
      WebSource::liveTrack(url("http://radio.example/live"), "s", "  Jazz FM  ", "  ");
  EXPECT_EQ(named.title(), "Jazz FM");
  EXPECT_EQ(named.album(), "Jazz FM");
  EXPECT_EQ(named.artist(), "Internet radio");
  EXPECT_EQ(named.genre(), "Internet radio");
  EXPECT_TRUE(named.live());
  EXPECT_EQ(WebSource::liveTrack(url("http://radio.example/live"), "s").title(), "radio.example");
}

// A missing scheme becomes https, while a written http stays. The "%20" must come back neither
// decoded nor escaped twice.
TEST(Normalize, AcceptsOnlyWebAddressesWithAHost) {
  EXPECT_EQ(WebSource::normalize("  example.com/radio ").text(), "https://example.com/radio");
  EXPECT_EQ(WebSource::normalize("http://example.com/a%20b").text(), "http://example.com/a%20b");
  for (const char* bad : {"ftp://example.com/song.mp3", "https://", "", "http:///path"}) {
    SCOPED_TRACE(bad);
    try {
      WebSource::normalize(bad);
      // Reached only if nothing was thrown; without it an accepted address would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const WebSourceException& error) {
      EXPECT_STREQ(error.what(), WebSource::kNotAnAddress);
      EXPECT_FALSE(error.network);
    }
  }
}

// A path that folds to "//" with no host cannot be written back as a URL: no address.
TEST(WebUrlTest, AHostlessPathStartingWithTwoSlashesIsNoAddress) {
  // The ".." removes "a" and leaves "//b", which after "x:" would read as a host named b.
  EXPECT_FALSE(WebUrl::parse("x:/a/..//b"));
  const WebUrl page = url("https://music.example/share/");
  for (const char* link : {"a:/.//x", "x:/a/..//b"}) EXPECT_FALSE(page.resolve(link)) << link;
  // Here "..//x" climbs out of /share/ and also leaves "//x", but the page's host is written
  // before it, so the address stays unambiguous.
  EXPECT_EQ(page.resolve("..//x")->text(), "https://music.example//x");
}

TEST(Unreachable, AddsTheHomeNetworkHintOnlyForPrivateAddresses) {
  const std::string hint = WebSource::kHomeNetwork;
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"192.168.1.20", true}, {"10.0.0.2", true},  {"172.16.0.1", true},   {"172.31.9.9", true},
      {"172.32.0.1", false},  {"nas.local", true}, {"example.com", false}, {"110.0.0.1", false},
  };
  for (const auto& [host, home] : hosts) {
    SCOPED_TRACE(host);
    const std::string sentence =
        WebSource::unreachable(url("http://" + host + "/x"), "Connection refused");
    EXPECT_TRUE(
        sentence.starts_with("Couldn\u2019t connect to " + host + " (Connection refused)."));
    EXPECT_EQ(sentence.ends_with(hint), home);
  }
}

std::vector<Track> playlist(const std::string& text) {
  return WebSource::playlist(url("https://host/lists/mix.m3u"), "src", text);
}

TEST(Playlist, M3uEntriesTakeTheirPendingTitleAndLength) {
  const auto tracks = playlist(
      "#EXTM3U\n"
      "#EXTINF:215, Artist - Song\n"
      "song.mp3\n"
      "#EXTINF:-1,Station One\n"
      "http://radio.example/stream\n"
      "#EXTINF:100,Lost title\n"
      "rtsp://camera.example/feed\n"
      "  \n"
      "# a comment\n"
      "../other/Plain%20Name.flac\n");
  // Four addresses give three tracks, since rtsp is skipped and blank or "#" lines add none. The
  // assertion ends the test before a short list is indexed.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].path(), "https://host/lists/song.mp3");
  EXPECT_EQ(tracks[0].durationMs(), 215000);
  EXPECT_EQ(tracks[0].title(), "Song");
  EXPECT_EQ(tracks[0].artist(), "Artist");
  EXPECT_TRUE(tracks[1].live());
  EXPECT_EQ(tracks[1].title(), "Station One");
  // The skipped rtsp entry took its pending title with it.
  EXPECT_EQ(tracks[2].path(), "https://host/other/Plain%20Name.flac");
  EXPECT_EQ(tracks[2].title(), "Plain Name");
  for (const auto& track : tracks) EXPECT_EQ(track.source(), "src");
}

// Entries are ordered by number, 1, 2, 10, neither as written (2, 10, 1) nor as text (1, 10, 2).
// Section and key names match in any case.
TEST(Playlist, PlsEntriesComeInNumericOrder) {
  const auto tracks = playlist(
      "  [Playlist]\n"
      "File2=http://h/two.mp3\nTitle2=Two\n"
      "File10=http://h/ten\nLength10=abc\n"
      "file1=http://h/one\nLength1=60\n"
      "NumberOfEntries=3\n");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].path(), "http://h/one");
  EXPECT_FALSE(tracks[0].live());  // a length makes it a song
  EXPECT_EQ(tracks[1].title(), "Two");
  EXPECT_EQ(tracks[2].path(), "http://h/ten");
  EXPECT_TRUE(tracks[2].live());  // no audio name, length not a number
}

TEST(Playlist, PlsRowsAreReadByKeyNumberAndValue) {
  const auto tracks = playlist(
      "[playlist]\n"
      "FILE1=http://h/a=b.mp3\n"                      // the value runs to the end, "=" and all
      "File 2=http://h/spaced.mp3\n"                  // no space between key and number
      "File=http://h/unnumbered.mp3\n"                // no number
      "File99999999999999999999=http://h/huge.mp3\n"  // a number no list reaches
      "Title1=One\n");
  // FILE1 and Title1 belong together by their number. The three malformed File rows are dropped
  // without failing the list.
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path(), "http://h/a=b.mp3");
  EXPECT_EQ(tracks[0].title(), "One");
}

// Each long run is 2 << 20, or 2097152, characters. A matcher that recurses once per character
// would overflow the stack here.
TEST(Playlist, OneHugeLineIsReadWithoutRunningOutOfStack) {
  // Two megabytes on one line: a title, then an entry whose address is mostly path.
  const std::string title = "Title1=" + std::string(2 << 20, 'x') + "\n";
  const auto titled = playlist("[playlist]\nFile1=http://h/a.mp3\n" + title);
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_EQ(titled[0].title().size(), std::size_t(2 << 20));
  // This last line has no newline at its end and must still count as an entry.
  const auto long_ = playlist("[playlist]\nFile1=http://h/" + std::string(2 << 20, 'a') + ".mp3");
  EXPECT_EQ(long_.size(), 1u);
  const auto m3u = playlist("#EXTM3U\n#EXTINF:1," + std::string(2 << 20, 'y') + "\nsong.mp3\n");
  EXPECT_EQ(m3u.size(), 1u);
}

// An "#EXT-X-" tag marks the text as HLS, so the address below it is a variant of one stream and
// must not become a track. The title falls back to the host.
TEST(Playlist, HlsIsOneStreamOfThePlaylistItself) {
  const auto tracks = playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/index.m3u8\n");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(tracks[0].live());
  EXPECT_EQ(tracks[0].path(), "https://host/lists/mix.m3u");
  EXPECT_EQ(tracks[0].title(), "host");
}

TEST(Playlist, ANegativeLengthIsAStreamWhateverItsName) {
  const auto m3u = playlist("#EXTM3U\n#EXTINF:-1,Station One\nhttp://radio.example/stream.mp3\n");
  ASSERT_EQ(m3u.size(), 1u);
  EXPECT_TRUE(m3u[0].live());
  EXPECT_EQ(m3u[0].title(), "Station One");
  const auto pls = playlist(
      "[playlist]\nFile1=http://radio.example/stream.mp3\nTitle1=Jazz\nLength1=-1\n"
      "File2=http://radio.example/song.mp3\nLength2=abc\n");
  ASSERT_EQ(pls.size(), 2u);
  EXPECT_TRUE(pls[0].live());
  EXPECT_EQ(pls[0].title(), "Jazz");
  EXPECT_FALSE(pls[1].live());  // a length that is no number leaves it to the name
}

TEST(Playlist, XspfTracksTakeTheirLocationTitleCreatorAndDuration) {
  const auto tracks = playlist(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE playlist>
<playlist version="1" xmlns="http://xspf.org/ns/0/">
  <title>Not a track</title>
  <trackList>
    <track>
      <location>songs/01%20Intro.mp3</location>
      <location>https://mirror.example/ignored.mp3</location>
      <title>Tom &amp; Jerry &#x2019;s &#233;</title>
      <creator><![CDATA[AC/DC & <Friends>]]></creator>
      <duration> 215400 </duration>
      <extension application="x"><title>From an extension</title></extension>
    </track>
    <!-- <track><location>http://h/commented.mp3</location></track> -->
    <track><title>No location</title></track>
    <track a="x>y"><location>http://radio.example:8000/live</location><title>Station</title></track>
    <xspf:track><xspf:location>ftp://h/refused.mp3</xspf:location></xspf:track>
    <track><location>http://h/last.flac</location></track>
  </trackList>
</playlist>)");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].path(), "https://host/lists/songs/01%20Intro.mp3");
  EXPECT_EQ(tracks[0].title(), "Tom & Jerry \u2019s \u00e9");
  EXPECT_EQ(tracks[0].artist(), "AC/DC & <Friends>");
  EXPECT_EQ(tracks[0].durationMs(), 215000);
  EXPECT_EQ(tracks[0].trackNumber(), 1);
  EXPECT_FALSE(tracks[0].live());
  EXPECT_TRUE(tracks[1].live());  // no length and no audio name
  EXPECT_EQ(tracks[1].title(), "Station");
  EXPECT_EQ(tracks[2].path(), "http://h/last.flac");
  EXPECT_EQ(tracks[2].title(), "last");
  EXPECT_EQ(tracks[2].artist(), "Unknown Artist");
}

TEST(Playlist, XspfCutShortOrMalformedGivesWhatWasWhole) {
  const std::string whole =
      "<playlist><trackList><track><location>http://h/a.mp3</location></track>";
  const std::pair<std::string, std::size_t> cases[] = {
      {whole + "<track><location>http://h/b.mp3</locat", 1},
      {whole + "<track><location>http://h/b.mp3</location>", 1},  // its track never closed
      {whole + "<!-- never closed <track><location>http://h/c.mp3</location></track>", 1},
      {whole + "<track><location>http://h/&#x110000;&#0;&bogus;.mp3</location></track>", 2},
      {whole + "<track><location><b>http://h/d.mp3</b></location></track>", 1},
  };
  for (const auto& [text, count] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(xspfTracks(text).size(), count);
  }
  EXPECT_EQ(xspfTracks(cases[3].first)[1].location, "http://h/\uFFFD\uFFFD&bogus;.mp3");
  EXPECT_TRUE(looksLikeXspf("  <?xml version='1.0'?>\n<!-- x --><playlist>"));
  EXPECT_FALSE(looksLikeXspf("<html><playlist>"));
}

TEST(Playlist, HlsWithEveryLengthAndAnEndIsASong) {
  const auto vod = playlist(
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXTINF:9.5,\nseg0.ts\n#EXTINF:10.0,\nseg1.ts\n#EXTINF:nan,\nseg2.ts\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(vod.size(), 1u);
  EXPECT_FALSE(vod[0].live());
  EXPECT_EQ(vod[0].path(), "https://host/lists/mix.m3u");
  EXPECT_EQ(vod[0].durationMs(), 20000);
  // Still being written: a stream.
  const auto live = playlist("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,\nseg0.ts\n");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(live[0].live());
}

TEST(Playlist, WithoutWebEntriesIsAnError) {
  for (const char* text : {"[playlist]\nFile1=rtmp://h/live\n", "#EXTM3U\n", "ftp://h/a.mp3\n",
                           "<playlist><trackList/></playlist>"}) {
    SCOPED_TRACE(text);
    try {
      playlist(text);
      ADD_FAILURE() << "no error";
    } catch (const WebSourceException& error) {
      EXPECT_STREQ(error.what(), WebSource::kEmptyPlaylist);
      EXPECT_FALSE(error.network);
    }
  }
}

TEST(PageLinks, FindsQuotedHrefValuesInAnyCase) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {R"(<a href="a.mp3">a</a><A HREF = 'b/'>)", {"a.mp3", "b/"}},
      {R"(<a href="Tom &amp; Jerry.mp3">)", {"Tom & Jerry.mp3"}},
      {R"(<a href="#top"> <a href="page.html#part"> <a href=""> <a href=bare.mp3>)", {}},
      // A value runs to the quote it opened with: the other one is part of the name.
      {R"(<a href="07%20It's%20Here.mp3"> <a href='Say "Hi".mp3'> <a href="Guns%20N'%20Roses/">)",
       {"07%20It's%20Here.mp3", "Say \"Hi\".mp3", "Guns%20N'%20Roses/"}},
      {R"(<a href="a#b'c.mp3"> <a href="d.mp3">)", {"d.mp3"}},
      {R"(<a href="never-closed.mp3)", {}},
      {"<a href", {}},
  };
  for (const auto& [html, links] : cases) EXPECT_EQ(pageLinks(html), links) << html;
}

// The data address comes back whole, so pageLinks does not filter by scheme or file type; its
// callers have to.
TEST(PageLinks, AMegabyteAttributeIsOneLinkNotACrash) {
  const std::string image = "data:image/png;base64," + std::string(1 << 20, 'A');
  EXPECT_EQ(pageLinks(R"(<img src="x"><a href=")" + image + R"(">x</a><a href="a.mp3">)"),
            (std::vector<std::string>{image, "a.mp3"}));
}

}  // namespace
}  // namespace hv

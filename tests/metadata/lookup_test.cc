// The cover lookup on real files and against the loopback HTTP server playing the public
// services, on the GLib loop with the desktop HTTP client and tag reader.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "app/async/glib_scheduler.h"
#include "app/library/library.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/library/tag_bytes.h"
#include "tests/metadata/loopback_lookup.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
namespace tb = tag_bytes;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::ScriptedAnswer;
using test::song;

/// An MP3 file: an ID3v2.3 tag (with a picture when one is given) and a little audio.
Bytes mp3(const std::string& title, const std::optional<Bytes>& picture) {
  using namespace tag_bytes;
  Bytes frames = tb::id3Frame(3, "TIT2", tb::latin1Body(title));
  // Without a picture the file still has a tag with a title, so the lookup meets a tagged file
  // with no picture in it, not an untagged one.
  if (picture) frames = frames + tb::id3Frame(3, "APIC", tb::apicBody(*picture));
  return tb::id3Tag(3, frames) + tb::xingFrame(20) + tb::audioFrames(20);
}

using test::image;
using test::json;

// The lookup does not exist until a test calls makeLookup(), so files and server answers can be
// prepared first. Settings such as onlineLookup have to be made after that call, because it
// creates a new object.
class LookupTest : public test::LoopbackLookupTest {
 protected:
  // Drives the real loop until the lookup ends, with 30 seconds as the limit, so a test can be
  // written as plain sequential code. An empty result means that no cover was found.
  std::optional<std::string> cover(TrackRef track, bool online = true) {
    return test::runOnLoop(lookup->cover(std::move(track), online), std::chrono::seconds(30));
  }

  // Works out the expected path from the album key, apart from the lookup's own answer. The ending
  // is ".img" whatever the picture's type, so a front.png is stored under such a name as well.
  fs::path coverFileOf(const Track& track) const {
    return coverDirectory() / (cover_rules::hash(track.albumKey()) + ".img");
  }
};

// --- Local files ---

TEST_F(LookupTest, AFolderOfTaggedMp3sGivesCoversNamedByTheHash) {
  const auto music = folder.path() / "music";
  // The two pictures differ in size and in pattern, so comparing the stored bytes shows which
  // source was used and not just that some cover was found.
  const Bytes embedded = test::pictureBytes(3000, 7);
  const Bytes beside = test::pictureBytes(2000, 9);
  // Album one: an embedded picture and a cover.jpg; the embedded picture wins.
  test::writeFile(music / "One" / "01 First.mp3", mp3("First", embedded));
  test::writeFile(music / "One" / "cover.jpg", beside);
  // Album two: no embedded picture; its cover.jpg is taken.
  test::writeFile(music / "Two" / "01 Second.mp3", mp3("Second", std::nullopt));
  test::writeFile(music / "Two" / "cover.jpg", beside);
  // Album three: only a front.png.
  test::writeFile(music / "Three" / "01 Third.mp3", mp3("Third", std::nullopt));
  test::writeFile(music / "Three" / "front.png", test::pictureBytes(700, 3));
  makeLookup();
  // With the switch off only the local steps run, and the empty request list at the end of the
  // test confirms that nothing reached the server.
  lookup->onlineLookup = false;

  const auto one = song((music / "One" / "01 First.mp3").string(), "Artist", "One", "First");
  const auto two = song((music / "Two" / "01 Second.mp3").string(), "Artist", "Two", "Second");
  const auto three = song((music / "Three" / "01 Third.mp3").string(), "Artist", "Three", "Third");
  EXPECT_EQ(cover(one), coverFileOf(*one).string());
  EXPECT_EQ(test::readFile(coverFileOf(*one)), embedded);
  EXPECT_EQ(cover(two), coverFileOf(*two).string());
  EXPECT_EQ(test::readFile(coverFileOf(*two)), beside);
  EXPECT_EQ(cover(three), coverFileOf(*three).string());
  EXPECT_EQ(test::readFile(coverFileOf(*three)), test::pictureBytes(700, 3));
  // The value goes up by one for each cover stored, here one for each of the three albums.
  EXPECT_EQ(lookup->coversChanged.value(), 3);
  EXPECT_EQ(lookup->cachedCoverName(*two), cover_rules::hash(two->albumKey()) + ".img");
  EXPECT_TRUE(server->requests().empty());
}

// The songs as a library scan makes them, each album's cover asked for as a screen would.
TEST_F(LookupTest, EveryScannedAlbumGetsItsCoverInTheCache) {
  using namespace tag_bytes;
  const auto music = folder.path() / "music";
  // Unlike mp3(), this also writes the artist and album frames, because here the library reads the
  // names from the files instead of getting them from song().
  auto tagged = [](std::string album, std::string title, std::optional<Bytes> picture) {
    Bytes frames = tb::id3Frame(3, "TIT2", tb::latin1Body(title)) +
                   tb::id3Frame(3, "TPE1", tb::latin1Body("The Band")) +
                   tb::id3Frame(3, "TALB", tb::latin1Body(album));
    if (picture) frames = frames + tb::id3Frame(3, "APIC", tb::apicBody(*picture));
    return tb::id3Tag(3, frames) + tb::xingFrame(20) + tb::audioFrames(20);
  };
  const Bytes embedded = test::pictureBytes(5000, 11), beside = test::pictureBytes(4000, 13);
  test::writeFile(music / "First" / "01.mp3", tagged("First Album", "One", embedded));
  test::writeFile(music / "First" / "02.mp3", tagged("First Album", "Two", embedded));
  test::writeFile(music / "First" / "cover.jpg", beside);
  test::writeFile(music / "Second" / "01.mp3", tagged("Second Album", "Three", std::nullopt));
  test::writeFile(music / "Second" / "cover.jpg", beside);
  test::writeFile(music / "Third" / "01.mp3", tagged("Third Album", "Four", std::nullopt));

  const platform::TagLibTagReader reader;
  Library library(reader, folder.path() / "support" / Library::kCacheFileName);
  library.setDesktopFolders({music.string()});
  test::runOnLoop(library.scan());
  // Stops here if the scan missed a file, since the loop below checks only the tracks it is given.
  ASSERT_EQ(library.tracks().size(), 4u);
  makeLookup();
  lookup->onlineLookup = false;
  // A set, because both tracks of "First Album" have the same album key and so give the same file
  // name: three covered tracks come down to two names.
  std::set<std::string> expected;
  for (const auto& track : library.tracks()) {
    const auto found = cover(track);
    if (track->album() == "Third Album") {
      // This album has no picture in its tag and none in its folder, so it must leave no file
      // behind and adds nothing to the expected names.
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    ASSERT_TRUE(found) << track->path();
    EXPECT_EQ(*found, coverFileOf(*track).string());
    EXPECT_EQ(test::readFile(*found), track->album() == "First Album" ? embedded : beside);
    expected.insert(cover_rules::hash(track->albumKey()) + ".img");
  }
  // Lists what is really in the directory, so a leftover partial file or a cover stored twice
  // under different names would make the comparison fail.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder.path() / "support" / "covers"))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(files.size(), 2u);
  // Three of the four requests return a cover, but the second track of "First Album" finds the one
  // already stored, so only two changes are announced.
  EXPECT_EQ(lookup->coversChanged.value(), 2);
}

TEST_F(LookupTest, TheTagProbeFindsTheEmbeddedPictureWithoutTheTagReader) {
  const auto music = folder.path() / "music";
  const Bytes embedded = test::pictureBytes(1500, 5);
  test::writeFile(music / "A" / "01.mp3", mp3("First", embedded));
  // With a null tag reader and no picture beside the file, the cover can come only from the
  // lookup's own reading of the tag.
  makeLookup(/*withTagReader=*/false);
  lookup->onlineLookup = false;
  const auto track = song((music / "A" / "01.mp3").string(), "Artist", "A", "First");
  ASSERT_TRUE(cover(track));
  EXPECT_EQ(test::readFile(coverFileOf(*track)), embedded);
}

TEST_F(LookupTest, FolderNamesMatchOnlyInTheirExactCase) {
  const auto music = folder.path() / "music";
  test::writeFile(music / "Case" / "01.mp3", mp3("First", std::nullopt));
  // The name differs from folder.jpg in case alone, and that is enough for the file to be passed
  // over.
  test::writeFile(music / "Case" / "Folder.JPG", test::pictureBytes(900));
  makeLookup();
  lookup->onlineLookup = false;
  const auto track = song((music / "Case" / "01.mp3").string(), "Artist", "Case", "First");
  EXPECT_EQ(cover(track), std::nullopt);
  EXPECT_FALSE(fs::exists(coverFileOf(*track)));
  EXPECT_EQ(lookup->coversChanged.value(), 0);
  // Found nothing, so the folder is not searched again in this run.
  test::writeFile(music / "Case" / "folder.jpg", test::pictureBytes(900));
  EXPECT_EQ(cover(track), std::nullopt);
}

// --- Web folders ---

TEST_F(LookupTest, AWebFolderAnswerThatIsNotAPictureIsPassedBy) {
  // The first name asked for does get an answer, but its type is text/html. The search has to go
  // on to the next name instead of storing the page as a cover.
  server->answer("/songs/album/cover.jpg",
                 ScriptedAnswer{.headers = {{"Content-Type", "text/html"}},
                                .body = test::bytesOf("<html>not here</html>")});
  // A folder picture of 100 bytes is accepted, while the 400-byte picture from the Cover Art
  // Archive in the next test is not: the least size applies to that online source and not to the
  // folder.
  server->answer("/songs/album/folder.jpg", image(test::pictureBytes(100)));
  makeLookup();
  lookup->onlineLookup = false;
  const auto track = song(server->url("/songs/album/01.mp3"), "Artist", "Album", "One");
  EXPECT_EQ(cover(track), coverFileOf(*track).string());
  EXPECT_EQ(test::readFile(coverFileOf(*track)), test::pictureBytes(100));
  const auto asked = requestsTo("/songs/");
  // The search ends at the first picture, so front.jpg and front.png are not asked for. The exact
  // count also guards the index used on the next line.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(*asked[1].header("User-Agent"), lookup->userAgent);
}

// --- Online ---

TEST_F(LookupTest, TheCoverArtArchiveIsFoundThroughMusicBrainz) {
  // The second release carries its score as a string and is the only one whose pictures the server
  // has, so the cover is found only if a score in that form is accepted too.
  server->answer("/mb/ws/2/release", json(R"({"releases":[
      {"id":"low","score":79,"release-group":{"id":"lowgroup"}},
      {"id":"rel-1","score":"95","release-group":{"id":"group-1"}}]})"));
  // The release group is tried before the release itself, and a picture that is too small there
  // must not end the search.
  server->answer("/caa/release-group/group-1/front-500", image(test::pictureBytes(400)));
  server->answer("/caa/release/rel-1/front-500", ScriptedAnswer{.body = test::pictureBytes(600)});
  makeLookup();
  const auto track = song(server->url("/web/Abbey%20Road/01.mp3"), "The Beatles",
                          "Abbey Road (Remastered)", "Come Together");
  EXPECT_EQ(cover(track), coverFileOf(*track).string());
  // The group's 400-byte answer is skipped; the release's answer without a type is taken.
  EXPECT_EQ(test::readFile(coverFileOf(*track)), test::pictureBytes(600));
  EXPECT_EQ(requestsTo("/caa/release-group/group-1/front-500").size(), 1u);
  const auto musicBrainz = requestsTo("/mb/");
  ASSERT_EQ(musicBrainz.size(), 1u);
  // Brackets in the album title are blanked, not cut out with their contents, so "Remastered"
  // stays in the query. Left in place they would be read as Lucene syntax.
  EXPECT_EQ(decodedQuery(musicBrainz[0]),
            "query=release:\"Abbey Road Remastered\" AND artist:\"The Beatles\"&fmt=json&limit=5");
  EXPECT_EQ(*musicBrainz[0].header("User-Agent"), lookup->userAgent);
  EXPECT_EQ(*musicBrainz[0].header("Accept"), "application/json");
  // The finders run one after another and stop at the first cover, so Deezer is not troubled once
  // the archive has delivered.
  EXPECT_TRUE(requestsTo("/deezer/").empty());
  EXPECT_EQ(lookup->coversChanged.value(), 1);
}

TEST_F(LookupTest, DeezerMatchesArtistsAndAlbumsLoosely) {
  server->answer("/mb/ws/2/release", json(R"({"releases":[]})"));
  // The first entry has the right title but another artist and must be skipped. The second matches
  // although "ACDC" lacks the slash and the title has a bracketed ending. Its cover_xl is null, so
  // the address has to come from cover_big.
  server->answer("/deezer/search/album", json(R"({"data":[
      {"title":"Back in Black","artist":{"name":"Someone Else"},"cover_xl":")" +
                                              server->url("/img/wrong.jpg") + R"J("},
      {"title":"Back In Black (Remastered)","artist":{"name":"ACDC"},"cover_xl":null,
       "cover_big":")J" + server->url("/img/deezer.jpg") +
                                              R"("}]})"));
  server->answer("/img/deezer.jpg", image(test::pictureBytes(700)));
  makeLookup();
  const auto track = song(server->url("/web/bib/01.mp3"), "AC/DC", "Back in Black", "Hells Bells");
  EXPECT_EQ(cover(track), coverFileOf(*track).string());
  EXPECT_EQ(test::readFile(coverFileOf(*track)), test::pictureBytes(700));
  const auto deezer = requestsTo("/deezer/");
  ASSERT_EQ(deezer.size(), 1u);
  // The slash in "AC/DC" is kept here, whereas the MusicBrainz query would have it blanked; each
  // service gets its own form of the names.
  EXPECT_EQ(decodedQuery(deezer[0]), "q=artist:\"AC/DC\" album:\"Back in Black\"&limit=10");
  EXPECT_TRUE(requestsTo("/img/wrong.jpg").empty());
  EXPECT_TRUE(requestsTo("/itunes/").empty());
}

TEST_F(LookupTest, ITunesArtworkIsAskedFor600Pixels) {
  server->answer("/mb/ws/2/release", json(R"({"releases":[]})"));
  server->answer("/deezer/search/album", json(R"({"data":[]})"));
  // The service says "The Beatles" and "Help!" where the track says "Beatles" and "Help", so the
  // entry is accepted only through the loose comparison of artist and album.
  server->answer("/itunes/search", json(R"({"results":[
      {"artistName":"The Beatles","collectionName":"Help!","artworkUrl100":")" +
                                        server->url("/img/100x100bb.jpg") + R"("}]})"));
  // Only the 600-pixel address is set up with a picture, so finding the cover proves that
  // 100x100bb was rewritten before the download.
  server->answer("/img/600x600bb.jpg", image(test::pictureBytes(800)));
  makeLookup();
  const auto track = song(server->url("/web/help/01.mp3"), "Beatles", "Help", "Help!");
  EXPECT_EQ(cover(track), coverFileOf(*track).string());
  EXPECT_EQ(test::readFile(coverFileOf(*track)), test::pictureBytes(800));
  const auto itunes = requestsTo("/itunes/");
  ASSERT_EQ(itunes.size(), 1u);
  EXPECT_EQ(decodedQuery(itunes[0]), "term=Beatles Help&entity=album&media=music&limit=10");
}

TEST_F(LookupTest, AnUntaggedWebTrackNamedAfterItsFolderIsSearchedByTitle) {
  // The song and artist match, so the picture is asked for, but the server has nothing at that
  // address. The failed download must lead on to iTunes instead of ending the search.
  server->answer("/deezer/search", json(R"({"data":[{"title":"Something",
      "artist":{"name":"The Beatles"},"album":{"title":"Abbey Road","cover_xl":")" +
                                        server->url("/img/nope.jpg") + R"("}}]})"));
  server->answer("/itunes/search", json(R"({"results":[]})"));
  makeLookup();
  const auto track = song(server->url("/web/Abbey%20Road/07.mp3"), "The Beatles", "Abbey Road",
                          "Something", /*tagged=*/false);
  EXPECT_EQ(cover(track), std::nullopt);
  // Untagged: no release search; the song's details are asked for the release instead.
  const auto musicBrainz = requestsTo("/mb/");
  ASSERT_EQ(musicBrainz.size(), 1u);
  EXPECT_EQ(musicBrainz[0].path, "/mb/ws/2/recording");
  const auto deezer = requestsTo("/deezer/");
  ASSERT_EQ(deezer.size(), 1u);
  // The song search is used and not /search/album, because the album name equals the decoded
  // folder name and the track is untagged, which makes the name too weak to search by.
  EXPECT_EQ(deezer[0].path, "/deezer/search");
  EXPECT_EQ(decodedQuery(deezer[0]), "q=artist:\"The Beatles\" track:\"Something\"&limit=10");
  EXPECT_EQ(requestsTo("/img/nope.jpg").size(), 1u);  // 404
  const auto itunes = requestsTo("/itunes/");
  ASSERT_EQ(itunes.size(), 1u);
  EXPECT_EQ(decodedQuery(itunes[0]), "term=The Beatles Something&entity=song&media=music&limit=10");
}

TEST_F(LookupTest, AMusicBrainzRateLimitLeavesTheAlbumUnmarked) {
  server->answer("/mb/ws/2/release", ScriptedAnswer{.status = 503});
  server->answer("/deezer/search/album", json(R"({"data":[]})"));
  server->answer("/itunes/search", json(R"({"results":[]})"));
  makeLookup();
  const auto track = song(server->url("/web/x/01.mp3"), "Artist", "Album", "One");
  EXPECT_EQ(cover(track), std::nullopt);
  // One request only: after a 503 the song's details are not asked for either, although an empty
  // list of releases would have led to that second request.
  EXPECT_EQ(requestsTo("/mb/").size(), 1u);
  EXPECT_EQ(requestsTo("/deezer/").size(), 1u);  // the other finders still asked
  EXPECT_EQ(cover(track), std::nullopt);
  // A rate limit says nothing about whether a cover exists. The album is therefore not marked as
  // searched, and the next call asks again.
  EXPECT_EQ(requestsTo("/mb/").size(), 2u);   // searched again
  EXPECT_EQ(requestsTo("/web/").size(), 4u);  // the folder answered: not asked again
}

}  // namespace
}  // namespace hv

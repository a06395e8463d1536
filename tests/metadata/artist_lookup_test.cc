// Artist photos and song details on real folders and against the loopback HTTP server
// playing the public services, on the GLib loop with the desktop HTTP client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/async/glib_scheduler.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/metadata/loopback_lookup.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::ScriptedAnswer;
using test::song;

using test::image;
using test::json;

// Checks photo and song detail lookups end to end over real files and sockets. A test first writes
// its files and scripts the server's answers by path, then calls `makeLookup` and runs a lookup on
// the loop. It then compares the returned path, the file saved in the cover directory and the
// requests the server received. Calling `makeLookup` again over the same cover directory plays a
// restart, so whatever the new lookup knows must have come from disk.
class ArtistLookupTest : public test::LoopbackLookupTest {
 protected:
  // The name is normalised before hashing, so "The Beatles" and "beatles" lead to the same file
  // and a test may pass either.
  fs::path photoFile(const std::string& name) const {
    return coverDirectory() /
           ("artist_" + cover_rules::hash(MetadataLookup::normArtist(name)) + ".img");
  }

  std::optional<std::string> artistImage(const std::string& name, std::vector<TrackRef> tracks) {
    return test::runOnLoop(lookup->artistImage(name, std::move(tracks)), std::chrono::seconds(30));
  }
};

TEST_F(ArtistLookupTest, PhotoFilesBesideTheMusicFollowTheFolderRules) {
  const auto music = folder.path() / "music";
  struct Case {
    const char* what;
    const char* artist;
    std::string albumFolder;                           // below `music`
    std::vector<std::pair<std::string, Bytes>> files;  // below `music`
    std::optional<Bytes> photo;                        // the photo expected
    // True where the search finds no photo but returns the track's album cover instead.
    bool albumCoverStandsIn;
  };
  // Too large to be taken as a photo. The Delta case then expects the search to go on to the
  // folder above, not to end there.
  const Bytes big(12'000'000, 7);
  const Case cases[] = {
      {"ARTIST.JPG in the album folder",
       "Alpha",
       "a/Album",
       {{"a/Album/ARTIST.JPG", test::pictureBytes(2000, 1)}},
       test::pictureBytes(2000, 1),
       false},
      {"Folder.png in a folder named after the artist",
       "Bravos",
       "The Bravos/Album",
       {{"The Bravos/Folder.png", test::pictureBytes(2000, 2)}},
       test::pictureBytes(2000, 2),
       false},
      {"folder.jpg in a folder not named after the artist is an album cover",
       "Charlie",
       "c/Album",
       {{"c/Album/folder.jpg", test::pictureBytes(2000, 3)}},
       std::nullopt,
       true},
      {"a 12 MB photo is passed by for the folder above's",
       "Delta",
       "d/Album",
       {{"d/Album/artist.jpg", big}, {"d/artist.png", test::pictureBytes(2000, 4)}},
       test::pictureBytes(2000, 4),
       false},
      {"an empty photo file is no photo",
       "Echo",
       "e/Album",
       {{"e/Album/artist.jpg", Bytes{}}},
       std::nullopt,
       false},
  };
  // Each case has its own top folder below `music`, so writing the files of all cases up front
  // lets none of them see another's photo.
  for (const auto& c : cases)
    for (const auto& [name, bytes] : c.files) test::writeFile(music / name, bytes);
  makeLookup();
  // With the services switched off, a case without a photo ends after the folders. The empty
  // request list at the end of the test confirms it.
  lookup->onlineLookup = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto track = song((music / c.albumFolder / "01.mp3").string(), c.artist, "Album", "Song");
    const auto found = artistImage(c.artist, {track});
    if (c.photo) {
      EXPECT_EQ(found, photoFile(c.artist).string());
      EXPECT_EQ(test::readFile(photoFile(c.artist)), *c.photo);
      EXPECT_EQ(lookup->cachedArtistPhoto(c.artist), found);
    } else {
      EXPECT_FALSE(fs::exists(photoFile(c.artist)));
      EXPECT_EQ(lookup->cachedArtistPhoto(c.artist), std::nullopt);
      EXPECT_EQ(found, c.albumCoverStandsIn ? lookup->cachedCoverPath(*track) : std::nullopt);
      // The line above would also pass if the search and the cached cover were both null, so this
      // one pins down which cases must return a path.
      EXPECT_EQ(found.has_value(), c.albumCoverStandsIn);
    }
  }
  // Alpha, Bravos and Delta each saved a photo. One lookup serves all five cases, so its counter
  // adds up, and the two cases without a photo must not raise it.
  EXPECT_EQ(lookup->artistPhotosChanged.value(), 3);
  EXPECT_TRUE(server->requests().empty());
}

// The searches read and write files on the workers. A file that takes seconds to open (a
// pipe standing in for a slow network share) holds up the search, never the loop.
TEST_F(ArtistLookupTest, ASlowDiskHoldsUpTheSearchNotTheLoop) {
  makeLookup();
  const auto list = coverDirectory() / MetadataLookup::kNoPhotoFileName;
  // Opening a FIFO for reading blocks until something opens it for writing, so reading the
  // no-photo list hangs until the thread below connects.
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  std::thread writer([list] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Opens as soon as the search has the pipe open for reading (at most 10 s).
    for (int i = 0; i < 1000; ++i) {
      // With O_NONBLOCK, a write-only open fails at once while nobody has the pipe open for
      // reading. The loop can therefore retry and give up, where a blocking open could hang the
      // `join` for ever if the search never read the list.
      const int fd = open(list.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        // Two bytes of valid JSON, an empty list. Closing the pipe afterwards gives the reader its
        // end of file.
        const std::string empty = "{}";
        EXPECT_EQ(write(fd, empty.data(), empty.size()), 2);
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  test::LoopStallMeter stalls;
  const auto music = folder.path() / "music" / "Queen";
  test::writeFile(music / "Artist.jpg", test::pictureBytes(2000, 3));
  const auto photo = artistImage("Queen", {song((music / "01.mp3").string(), "Queen", "A", "s")});
  writer.join();
  // The pipe stays shut for at least 2 s, so a read done on the loop's own thread would exceed
  // this 1 s limit.
  EXPECT_LT(stalls.longest(), std::chrono::seconds(1));
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(test::readFile(*photo), test::pictureBytes(2000, 3));
}

TEST_F(ArtistLookupTest, ADeezerPhotoIsSavedAndKnownAfterARestart) {
  // `picture_xl` is null here, so the photo can only come from `picture_big`.
  server->answer("/deezer/search/artist", json(R"({"data":[
      {"id":1,"name":"The Beatles","picture_xl":null,"picture_big":")" +
                                               server->url("/img/beatles.jpg") + R"("}]})"));
  server->answer("/img/beatles.jpg", image(test::pictureBytes(5000, 5)));
  makeLookup();
  const auto found = artistImage("The Beatles", {});
  EXPECT_EQ(found, photoFile("beatles").string());
  EXPECT_EQ(test::readFile(photoFile("beatles")), test::pictureBytes(5000, 5));
  const auto search = requestsTo("/deezer/");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(decodedQuery(search[0]), "q=The Beatles&limit=10");
  EXPECT_EQ(search[0].header("User-Agent"), lookup->userAgent);
  EXPECT_EQ(requestsTo("/img/")[0].header("User-Agent"), lookup->userAgent);
  // A photo from Deezer ends the search before MusicBrainz is asked.
  EXPECT_TRUE(requestsTo("/mb/").empty());

  makeLookup();
  EXPECT_EQ(lookup->cachedArtistPhoto("Beatles"), found);
  EXPECT_EQ(artistImage("Beatles", {}), found);
  // Still the search and the download from before the restart: the saved file answered both calls
  // of the new lookup.
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(ArtistLookupTest, AWikimediaCommonsPhotoIsFoundThroughMusicBrainzAndWikidata) {
  server->answer("/deezer/search/artist", json(R"({"data":[]})"));
  // One score is a number and the other a string, and both forms must be read. The first entry has
  // another artist's name, so the second is followed, as the request for b10f shows below.
  server->answer("/mb/ws/2/artist", json(R"({"artists":[
      {"id":"other","score":95,"name":"Beatles Tribute"},
      {"id":"b10f","score":"100","name":"The Beatles"}]})"));
  server->answer("/mb/ws/2/artist/b10f", json(R"({"relations":[{"type":"wikidata",
      "url":{"resource":"https://www.wikidata.org/wiki/Q1299"}}]})"));
  // P18 is Wikidata's image property; its value is a bare Commons file name, from which the next
  // address is built.
  server->answer("/wikidata/wiki/Special:EntityData/Q1299.json", json(R"({"entities":{"Q1299":
      {"claims":{"P18":[{"mainsnak":{"datavalue":{"value":"The Beatles 1964.jpg"}}}]}}}})"));
  // The server sees the path decoded.
  server->answer("/commons/wiki/Special:FilePath/The Beatles 1964.jpg",
                 ScriptedAnswer{.body = test::pictureBytes(4000, 6)});
  makeLookup();
  EXPECT_EQ(artistImage("The Beatles", {}), photoFile("beatles").string());
  EXPECT_EQ(test::readFile(photoFile("beatles")), test::pictureBytes(4000, 6));
  const auto musicBrainz = requestsTo("/mb/");
  ASSERT_EQ(musicBrainz.size(), 2u);
  EXPECT_EQ(decodedQuery(musicBrainz[0]), "query=artist:\"The Beatles\"&fmt=json&limit=5");
  EXPECT_EQ(musicBrainz[1].path, "/mb/ws/2/artist/b10f");
  EXPECT_EQ(decodedQuery(musicBrainz[1]), "inc=url-rels&fmt=json");
  EXPECT_EQ(musicBrainz[1].header("Accept"), "application/json");
  const auto commons = requestsTo("/commons/");
  ASSERT_EQ(commons.size(), 1u);
  EXPECT_EQ(commons[0].query, "width=500");
}

TEST_F(ArtistLookupTest, SongDetailsComeFromTheMusicBrainzRecording) {
  // The matching release comes second on purpose: taking the first would give "Love" and 2006. The
  // tag "pop" has no count and is expected to be left out.
  server->answer("/mb/ws/2/recording", json(R"({"recordings":[{"id":"rec","score":100,
      "title":"Come Together","first-release-date":"1969-09-26",
      "releases":[{"id":"r-love","title":"Love","date":"2006"},
                  {"id":"r-abbey","title":"Abbey Road","date":"1969-09-26",
                   "release-group":{"id":"g-abbey"}}],
      "tags":[{"count":3,"name":"rock"},{"count":1,"name":"blues rock"},{"name":"pop"}]}]})"));
  makeLookup();
  // The title of this untagged track still carries its track number. The query checked below asks
  // for "Come Together" without the "01".
  const auto track = song((folder.path() / "01 Come Together.mp3").string(), "The Beatles",
                          "Abbey Road", "01 Come Together", /*tagged=*/false);
  const auto found = test::runOnLoop(lookup->info(track), std::chrono::seconds(30));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->album, "Abbey Road");
  EXPECT_EQ(found->releaseId, "r-abbey");
  EXPECT_EQ(found->releaseGroupId, "g-abbey");
  EXPECT_EQ(found->date, "1969-09-26");
  EXPECT_EQ(found->year(), "1969");
  EXPECT_EQ(found->tags, (std::vector<std::string>{"rock", "blues rock"}));
  const auto asked = requestsTo("/mb/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(decodedQuery(asked[0]),
            "query=recording:\"Come Together\" AND artist:\"The Beatles\"&fmt=json&limit=5");
  EXPECT_EQ(asked[0].header("User-Agent"), lookup->userAgent);
}

}  // namespace
}  // namespace hv

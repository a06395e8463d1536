// Artist photos on virtual time: where they come from and in which order, the no-photo list,
// the choice among Deezer's namesakes and the pauses of the shared queues.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app/async/timers.h"
#include "app/metadata/cover_rules.h"
#include "tests/metadata/virtual_lookup.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpClient;
using test::imageAnswer;
using test::jsonAnswer;
using test::song;

// Checks the artist photo search against a fake HTTP client and a clock that tests move through
// `epochNow`. A test routes addresses to answers, builds a lookup with `makeLookup`, drives it
// with `run` or `runTogether`, then compares the result with the requests in `http.sent` and the
// files in the cover directory. `nobodyKnows` lays down fruitless answers first, and a later route
// for the same address takes their place. Cases that share a test clear the cover directory,
// because a saved photo or no-photo entry would otherwise answer the next case without a search.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// In milliseconds, like `epochNow` and the times in the no-photo list. The LL keeps products in 64
// bits: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
constexpr const char* kNothingOnDeezer = R"({"data":[]})";
constexpr const char* kNoArtistOnMusicBrainz = R"({"artists":[]})";

std::string deezerArtist(int id, const std::string& name, const std::string& picture,
                         int fans = 0) {
  return nlohmann::json{{"id", id}, {"name", name}, {"picture_xl", picture}, {"nb_fan", fans}}
      .dump();
}

// The artists are already JSON text, so they are joined by hand; put into a JSON array as strings
// they would be quoted. Two entries a and b give {"data":[a,b]}, and an empty list gives the same
// text as `kNothingOnDeezer`.
std::string deezerSearch(const std::vector<std::string>& artists) {
  std::string body = R"({"data":[)";
  for (std::size_t i = 0; i < artists.size(); ++i) body += (i ? "," : "") + artists[i];
  return body + "]}";
}

class ArtistPhotoTest : public test::VirtualLookupTest {
 protected:
  // Takes the name already normalised, such as "beatles". Unlike the lookup it does not normalise,
  // so "The Beatles" would hash to a different file.
  fs::path photoFile(const std::string& norm) const {
    return coverDirectory() / ("artist_" + cover_rules::hash(norm) + ".img");
  }

  /// The no-photo list as saved, or null when there is no file.
  nlohmann::json savedNoPhotoList() const {
    const auto file = coverDirectory() / MetadataLookup::kNoPhotoFileName;
    if (!fs::exists(file)) return nullptr;
    // A file that is not valid JSON makes `parse` throw and so fails the test, which keeps a badly
    // written list from passing as a missing one.
    const auto bytes = test::readFile(file);
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  }

  /// MusicBrainz knows the artist, links it to Wikidata entity Q1, whose image is on Commons.
  void wikidataKnows(const std::string& name) {
    // The question mark keeps this search address apart from the one below, which asks for a
    // single artist by id.
    http.route("http://mb/ws/2/artist?",
               jsonAnswer(R"({"artists":[{"id":"mbid-1","score":100,"name":")" + name + R"("}]})"));
    // Q999 and Q5 are decoys: one is an earlier Wikidata link, the other belongs to a link of
    // another type. Only Q1 has an entity routed here.
    http.route("http://mb/ws/2/artist/mbid-1", jsonAnswer(R"({"relations":[
                 {"type":"wikidata","url":{"resource":"https://www.wikidata.org/wiki/Q999"}},
                 {"type":"official homepage","url":{"resource":"https://example.org/Q5"}},
                 {"type":"wikidata","url":{"resource":"https://www.wikidata.org/wiki/Q1"}}]})"));
    http.route("http://wikidata/wiki/Special:EntityData/Q1.json",
               jsonAnswer(R"({"entities":{"Q1":{"claims":{"P18":[
                 {"mainsnak":{"datavalue":{"value":"Band 1964.jpg"}}}]}}}})"));
    http.route("http://commons/wiki/Special:FilePath/", imageAnswer(3000, 4));
  }

  // Both services answer properly but with empty lists, which counts as a completed search without
  // a photo. Call it before the routes that are to replace one of these answers.
  void nobodyKnows() {
    http.route("http://deezer/search/artist", jsonAnswer(kNothingOnDeezer));
    http.route("http://mb/ws/2/artist?", jsonAnswer(kNoArtistOnMusicBrainz));
  }
};

// Each place is asked only when the cheaper ones before it had nothing.
TEST_F(ArtistPhotoTest, ThePhotoComesFromTheCheapestPlaceThatHasOne) {
  const auto music = folder.path() / "music" / "The Beatles";
  const auto local = song((music / "Abbey Road" / "01.mp3").string(), "The Beatles", "Abbey Road",
                          "Come Together");
  // Two tracks lie on pc1 and one on pc2, so asking once per track instead of once per computer
  // would show up as an extra pc1/8.
  const std::vector<TrackRef> tracks = {local, song("hvlk://pc1/7", "The Beatles", "Help!", "Help"),
                                        song("hvlk://pc1/8", "The Beatles", "Help!", "Yesterday"),
                                        song("hvlk://pc2/9", "The Beatles", "Rubber Soul", "Girl")};
  struct Case {
    const char* place;
    // Each case switches off the places before the one it names and leaves the later ones on. The
    // bytes differ by place, so a search in the wrong order would save a photo with another seed.
    bool inFolder, onComputer, onDeezer, onWikidata;
    // The photo expected (pictureBytes(size, seed)); seed 0: the album cover stands in.
    std::size_t size;
    // The seeds also follow the search order, which the request counts below rely on: from 3 on
    // Deezer was asked, and at 4 MusicBrainz and Commons were too.
    std::uint8_t seed;
  };
  const Case cases[] = {
      {"a photo file in the folder above the album", true, true, true, true, 2000, 1},
      {"the second paired computer", false, true, true, true, 2000, 2},
      {"Deezer", false, false, true, true, 3000, 3},
      {"Wikimedia Commons", false, false, false, true, 3000, 4},
      {"nowhere", false, false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // Without this the photo saved by the previous case would be returned at once and no place
    // would be asked.
    fs::remove_all(coverDirectory());
    fs::remove(music / "artist.jpg");
    if (c.inFolder) test::writeFile(music / "artist.jpg", test::pictureBytes(2000, 1));
    http.reset();
    nobodyKnows();
    if (c.onDeezer) {
      http.route("http://deezer/search/artist",
                 jsonAnswer(deezerSearch({deezerArtist(1, "The Beatles", "http://img/b.jpg")})));
      http.route("http://img/b.jpg", imageAnswer(3000, 3));
    }
    if (c.onWikidata) wikidataKnows("The Beatles");
    auto lookup = makeLookup();
    std::vector<std::string> computersAsked;
    lookup->computerArtistArt = [&](TrackRef track,
                                    std::string artist) -> Task<std::optional<Bytes>> {
      EXPECT_EQ(artist, "The Beatles");
      computersAsked.push_back(track->path());
      // An error from one computer must not end the search: pc2 is still asked, and after it the
      // online services.
      if (track->path() == "hvlk://pc1/7") throw std::runtime_error("computer away");
      if (c.onComputer) co_return test::pictureBytes(2000, 2);
      co_return std::nullopt;
    };
    // An album cover is stored in every case, so it must lose to a real photo wherever there is
    // one and be returned only when no place has any.
    const auto standIn = run(lookup->storeCover(local, test::pictureBytes(600, 9)));
    const auto found = run(lookup->artistImage("The Beatles", tracks));

    if (c.seed == 0) {
      EXPECT_EQ(found, standIn);
      EXPECT_EQ(lookup->cachedArtistPhoto("The Beatles"), std::nullopt);
      EXPECT_EQ(lookup->artistPhotosChanged.value(), 0);
      continue;
    }
    EXPECT_EQ(found, photoFile("beatles").string());
    EXPECT_EQ(test::readFile(photoFile("beatles")), test::pictureBytes(c.size, c.seed));
    EXPECT_EQ(lookup->cachedArtistPhoto("Beatles"), found);
    EXPECT_EQ(lookup->cachedArtistImage("The Beatles", tracks), found);
    EXPECT_EQ(lookup->artistPhotosChanged.value(), 1);
    // The computers are asked once each, after the folders and before any service.
    const std::vector<std::string> bothComputers = {"hvlk://pc1/7", "hvlk://pc2/9"};
    EXPECT_EQ(computersAsked, c.inFolder ? std::vector<std::string>{} : bothComputers);
    EXPECT_EQ(http.sentTo("http://deezer/").size(), c.seed >= 3 ? 1u : 0u);
    // Two requests: the search by name, then the artist's links.
    EXPECT_EQ(http.sentTo("http://mb/").size(), c.seed == 4 ? 2u : 0u);
    EXPECT_EQ(http.sentTo("http://commons/").size(), c.seed == 4 ? 1u : 0u);
  }
}

TEST_F(ArtistPhotoTest, TheCommonsAddressNamesTheImageAt500Pixels) {
  nobodyKnows();
  wikidataKnows("Band");
  auto lookup = makeLookup();
  ASSERT_TRUE(run(lookup->artistImage("Band", {})));
  const auto search = http.sentTo("http://mb/ws/2/artist?");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(cover_rules::percentDecode(search[0].url),
            "http://mb/ws/2/artist?query=artist:\"Band\"&fmt=json&limit=5");
  EXPECT_EQ(http.sentTo("http://mb/ws/2/artist/mbid-1?inc=url-rels&fmt=json").size(), 1u);
  // The last Wikidata link counts.
  EXPECT_EQ(http.sentTo("http://wikidata/wiki/Special:EntityData/Q1.json").size(), 1u);
  const auto commons = http.sentTo("http://commons/");
  ASSERT_EQ(commons.size(), 1u);
  // The space in the file name must be escaped as %20.
  EXPECT_EQ(commons[0].url, "http://commons/wiki/Special:FilePath/Band%201964.jpg?width=500");
  for (const auto& request : http.sent)
    EXPECT_EQ(platform::findHeader(request.headers, "user-agent"), lookup->userAgent);
}

TEST_F(ArtistPhotoTest, NamesOfOneArtistShareOneSearchAndOneFile) {
  http.route("http://deezer/search/artist",
             jsonAnswer(deezerSearch({deezerArtist(1, "The Beatles", "http://img/b.jpg")})));
  http.route("http://img/b.jpg", imageAnswer(3000));
  std::string found;
  {
    // The block destroys the first lookup before the restart, so nothing held in its memory can
    // help the second one.
    auto lookup = makeLookup();
    std::vector<Task<std::optional<std::string>>> callers;
    callers.push_back(lookup->artistImage("The Beatles", {}));
    callers.push_back(lookup->artistImage("beatles!", {}));
    callers.push_back(lookup->artistImage("  BEATLES ", {}));
    // The three run at the same time, so the later callers have to join the search already under
    // way; there is no saved photo yet for them to find. The spellings differ in article,
    // punctuation, case and spaces, but all come down to "beatles".
    const auto results = runTogether(std::move(callers));
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(http.sentTo("http://deezer/").size(), 1u);
    EXPECT_EQ(lookup->artistPhotosChanged.value(), 1);
    found = *results[0];
  }
  EXPECT_EQ(found, photoFile("beatles").string());
  // After a restart the photo is known by its name, before and without any search.
  http.sent.clear();
  // The routes are still in place, so a needless search would succeed and be noticed only through
  // `http.sent`.
  auto restarted = makeLookup();
  EXPECT_EQ(restarted->cachedArtistPhoto("Beatles"), found);
  EXPECT_EQ(run(restarted->artistImage("The Beatles", {})), found);
  EXPECT_TRUE(http.sent.empty());
}

TEST_F(ArtistPhotoTest, NamesThatAreNoOneArtistGetAnAlbumCoverWithoutASearch) {
  nobodyKnows();
  auto lookup = makeLookup();
  int computerAsked = 0;
  // Offers a photo on purpose: if one of these names reached the computers, the result would be
  // that photo instead of the cover.
  lookup->computerArtistArt = [&](TrackRef, std::string) -> Task<std::optional<Bytes>> {
    ++computerAsked;
    co_return test::pictureBytes(2000);
  };
  const auto track = song("hvlk://pc1/1", "Various Artists", "Hits", "One");
  const auto cover = run(lookup->storeCover(track, test::pictureBytes(600)));
  // The last two names hold no letter or digit, so nothing is left to search for. "  the various "
  // tests that case, spaces and the article do not hide a collective name.
  for (const char* name :
       {"Various Artists", "Unknown Artist", "Various", "  the various ", "?!…", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(lookup->artistImage(name, {track})), cover);
  }
  EXPECT_EQ(computerAsked, 0);
  EXPECT_TRUE(http.sent.empty());
  // With no tracks there is no album cover to fall back on either.
  EXPECT_EQ(run(lookup->artistImage("Various", {})), std::nullopt);
}

TEST_F(ArtistPhotoTest, TheOnlineSwitchKeepsToFoldersAndComputers) {
  http.route("http://deezer/search/artist",
             jsonAnswer(deezerSearch({deezerArtist(1, "Queen", "http://img/q.jpg")})));
  http.route("http://img/q.jpg", imageAnswer(3000));
  auto lookup = makeLookup();
  lookup->onlineLookup = false;
  int computerAsked = 0;
  lookup->computerArtistArt = [&](TrackRef, std::string) -> Task<std::optional<Bytes>> {
    ++computerAsked;
    co_return std::nullopt;
  };
  const std::vector<TrackRef> tracks = {song("hvlk://pc1/1", "Queen", "Jazz", "Mustapha")};
  EXPECT_EQ(run(lookup->artistImage("Queen", tracks)), std::nullopt);
  EXPECT_EQ(computerAsked, 1);
  EXPECT_TRUE(http.sent.empty());
  EXPECT_EQ(savedNoPhotoList(), nullptr);  // not searched online, so not "without a photo"
  // The same lookup is used again, so the switch has to be read at each search and not only when
  // the lookup is built.
  lookup->onlineLookup = true;
  EXPECT_EQ(run(lookup->artistImage("Queen", tracks)), photoFile("queen").string());
  // The computer's earlier "no" was not remembered, so it is asked again.
  EXPECT_EQ(computerAsked, 2);
}

TEST_F(ArtistPhotoTest, OnlyACompleteFruitlessSearchIsRemembered) {
  struct Case {
    const char* what;
    std::function<void(FakeHttpClient&)> services;
    bool remembered;
  };
  // Each function changes the answers of `nobodyKnows`; the first leaves both as they are. What
  // decides is whether each step got a proper answer: a 900-byte picture is refused as too small,
  // yet the search was complete, while a failed request or a 503 leaves open whether a photo
  // exists.
  const Case cases[] = {
      {"both answered without a photo", [](FakeHttpClient&) {}, true},
      {"Deezer's only photo is 900 bytes",
       [](FakeHttpClient& services) {
         services.route("http://deezer/search/artist",
                        jsonAnswer(deezerSearch({deezerArtist(1, "Queen", "http://img/q.jpg")})));
         services.route("http://img/q.jpg", imageAnswer(900));
       },
       true},
      {"Deezer unreachable",
       [](FakeHttpClient& services) {
         services.route("http://deezer/search/artist", FakeHttpClient::Answer{.fail = true});
       },
       false},
      {"MusicBrainz rate limited",
       [](FakeHttpClient& services) {
         services.route("http://mb/ws/2/artist?", FakeHttpClient::Answer{.status = 503});
       },
       false},
      {"the photo download cut off",
       [](FakeHttpClient& services) {
         services.route("http://deezer/search/artist",
                        jsonAnswer(deezerSearch({deezerArtist(1, "Queen", "http://img/q.jpg")})));
         services.route("http://img/q.jpg", FakeHttpClient::Answer{.fail = true});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(coverDirectory());
    http.reset();
    nobodyKnows();
    c.services(http);
    auto lookup = makeLookup();
    EXPECT_EQ(run(lookup->artistImage("Queen", {})), std::nullopt);
    // One request to each service in each case: a failure at Deezer does not keep MusicBrainz from
    // being asked, and a failed request is not repeated within the search.
    EXPECT_EQ(http.sentTo("http://deezer/search/artist").size(), 1u);
    EXPECT_EQ(http.sentTo("http://mb/ws/2/artist?").size(), 1u);
    const auto saved = savedNoPhotoList();
    // An entry maps the normalised name to the time of the search. After an incomplete search not
    // even an empty list is written, so the next call searches again.
    if (c.remembered)
      EXPECT_EQ(saved, nlohmann::json({{"queen", epochNow}}));
    else
      EXPECT_EQ(saved, nullptr);
    EXPECT_FALSE(fs::exists(photoFile("queen")));
  }
}

TEST_F(ArtistPhotoTest, TheNoPhotoListHoldsForThirtyDaysAcrossRestarts) {
  nobodyKnows();
  // Kept apart because `epochNow` changes with each case, while the ages are all counted from this
  // one moment.
  const std::int64_t searchedAt = epochNow;
  struct Case {
    const char* when;
    std::int64_t sinceSearch;
    bool searchedAgain;
  };
  // The entry holds while its age is from 0 up to, but not including, 30 days. At exactly 30 days
  // it has run out, and an age of minus one day counts as run out too, or a clock set back could
  // block the search for much longer.
  const Case cases[] = {
      {"the same day", 0, false},
      {"29 days later", 29 * kDay, false},
      {"a moment before 30 days", 30 * kDay - 1, false},
      {"30 days later", 30 * kDay, true},
      {"with the clock set back before the search", -kDay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(coverDirectory());
    // Written before `makeLookup`, so the lookup meets the list as one left by an earlier run.
    test::writeFile(coverDirectory() / MetadataLookup::kNoPhotoFileName,
                    bytesOf(R"({"queen":)" + std::to_string(searchedAt) + "}"));
    http.sent.clear();
    epochNow = searchedAt + c.sinceSearch;
    auto lookup = makeLookup();
    EXPECT_EQ(run(lookup->artistImage("Queen", {})), std::nullopt);
    EXPECT_EQ(http.sentTo("http://deezer/").size(), c.searchedAgain ? 1u : 0u);
    // A new fruitless search renews the entry.
    EXPECT_EQ(savedNoPhotoList()["queen"], c.searchedAgain ? epochNow : searchedAt);
  }
  // Another artist's entry is no reason to skip this one, and a damaged list is an empty one.
  test::writeFile(coverDirectory() / MetadataLookup::kNoPhotoFileName, bytesOf("{broken"));
  http.sent.clear();
  auto lookup = makeLookup();
  EXPECT_EQ(run(lookup->artistImage("Queen", {})), std::nullopt);
  EXPECT_EQ(http.sentTo("http://deezer/").size(), 1u);
  // Queen was put on the list by the call before, so this shows that her entry does not stop the
  // search for Abba. Both entries must then stand side by side in the file.
  EXPECT_EQ(run(lookup->artistImage("Abba", {})), std::nullopt);
  EXPECT_EQ(http.sentTo("http://deezer/").size(), 2u);
  EXPECT_EQ(savedNoPhotoList(), nlohmann::json({{"queen", epochNow}, {"abba", epochNow}}));
  // A time past any clock, as a damaged list may hold, reads as the clock set back.
  test::writeFile(coverDirectory() / MetadataLookup::kNoPhotoFileName,
                  bytesOf(R"({"queen":1e300})"));
  // The entry must not hold back the search, so one request to Deezer is expected below.
  http.sent.clear();
  auto damaged = makeLookup();
  EXPECT_EQ(run(damaged->artistImage("Queen", {})), std::nullopt);
  EXPECT_EQ(http.sentTo("http://deezer/").size(), 1u);
}

TEST_F(ArtistPhotoTest, AmongDeezerNamesakesTheOneWithTheLibrarysAlbumsWins) {
  // The last album has no Latin letter or digit in its title; it is there for the case that
  // compares it with another such title.
  const std::vector<TrackRef> library = {
      song("/m/Nirvana/Bleach/01.mp3", "Nirvana", "Bleach", "a"),
      song("/m/Nirvana/Nevermind/01.mp3", "Nirvana", "Nevermind", "b"),
      song("/m/Nirvana/Unplugged/01.mp3", "Nirvana", "MTV Unplugged", "c"),
      song("/m/Nirvana/Tokyo/01.mp3", "Nirvana", "東京", "d")};
  struct Case {
    const char* what;
    std::vector<std::string> candidates;
    std::map<int, std::vector<std::string>> albums;  // by Deezer id
    std::string chosen;
    // The ids whose album lists are requested. The set is empty when only one candidate is left,
    // since there is nothing to compare.
    std::set<int> compared;
  };
  const auto nirvana = [](int id, int fans) {
    return deezerArtist(id, "Nirvana", "http://img/" + std::to_string(id) + ".jpg", fans);
  };
  // Matches count first, then list order or fans. In the first case id 2 matches Bleach and
  // Nevermind, two against one, and wins despite 10 fans against 900. With one match each the
  // first listed wins and fans do not matter; with none at all the fans decide. In the fourth case
  // id 4 would have two matches but is never compared, so id 3 wins with 30 fans. In the fifth,
  // two titles that both reduce to nothing must not count as equal, or id 1 would win.
  const Case cases[] = {
      {"more matching albums",
       {nirvana(1, 900), nirvana(2, 10)},
       {{1, {"Bleach"}}, {2, {"Bleach", "Nevermind", "In Utero"}}},
       "http://img/2.jpg",
       {1, 2}},
      {"one match each: the first listed",
       {nirvana(1, 10), nirvana(2, 900)},
       {{1, {"MTV Unplugged"}}, {2, {"Bleach"}}},
       "http://img/1.jpg",
       {1, 2}},
      {"no matches: the most fans",
       {nirvana(1, 10), nirvana(2, 900), nirvana(3, 50)},
       {{1, {"Other"}}, {3, {"Other"}}},
       "http://img/2.jpg",
       {1, 2, 3}},
      {"only the first three are compared",
       {nirvana(1, 10), nirvana(2, 20), nirvana(3, 30), nirvana(4, 5)},
       {{4, {"Bleach", "Nevermind"}}},
       "http://img/3.jpg",
       {1, 2, 3}},
      {"titles without a letter a-z or digit match nothing",
       {nirvana(1, 10), nirvana(2, 900)},
       {{1, {"大阪"}}},
       "http://img/2.jpg",
       {1, 2}},
      {"placeholders and other names are no candidates",
       {deezerArtist(1, "Nirvana", "https://cdn/images/artist//500x500.jpg", 999),
        deezerArtist(2, "Nirvana UK", "http://img/2.jpg", 999), nirvana(3, 1)},
       {},
       "http://img/3.jpg",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(coverDirectory());
    http.reset();
    nobodyKnows();
    http.route("http://deezer/search/artist", jsonAnswer(deezerSearch(c.candidates)));
    for (const auto& [id, titles] : c.albums) {
      nlohmann::json data = nlohmann::json::array();
      for (const auto& title : titles) data.push_back({{"title", title}});
      http.route("http://deezer/artist/" + std::to_string(id) + "/albums",
                 jsonAnswer(nlohmann::json{{"data", data}}.dump()));
    }
    // Serves any picture address, so a wrong choice shows up as the wrong URL below and not as a
    // failed download.
    http.route("http://img/", imageAnswer(3000));
    auto lookup = makeLookup();
    EXPECT_EQ(run(lookup->artistImage("Nirvana", library)), photoFile("nirvana").string());
    const auto downloads = http.sentTo("http://img/");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].url, c.chosen);
    std::set<int> compared;
    for (const auto& request : http.sentTo("http://deezer/artist/")) {
      EXPECT_TRUE(request.url.ends_with("/albums?limit=100")) << request.url;
      // `stoi` stops at the first character that is no digit, so "2/albums?limit=100" gives 2.
      compared.insert(std::stoi(request.url.substr(std::string("http://deezer/artist/").size())));
    }
    EXPECT_EQ(compared, c.compared);
  }
}

// Photo searches and song details share the services' queues, so together they keep each
// service's pause.
TEST_F(ArtistPhotoTest, PhotoSearchesKeepTheQueuesPausesWithOtherLookups) {
  // Deezer never has a photo here, which sends all five artists on to MusicBrainz and Wikidata and
  // so loads each queue.
  http.route("http://deezer/", jsonAnswer(kNothingOnDeezer));
  http.route("http://mb/ws/2/artist?", [](const std::string& url) {
    // Every artist is known and linked to an entity without an image.
    const auto query = cover_rules::percentDecode(url).value_or(url);
    // Adds 8, the length of artist:" with its quote, to reach the name. For artist:"Abba" the name
    // runs up to the closing quote, and the answer carries the id "id-Abba" and a name that
    // matches the search.
    const auto start = query.find("artist:\"") + 8;
    const auto name = query.substr(start, query.find('"', start) - start);
    const nlohmann::json artist = {{"id", "id-" + name}, {"score", 100}, {"name", name}};
    const nlohmann::json body = {{"artists", nlohmann::json::array({artist})}};
    return FakeHttpClient::Answer{.body = body.dump()};
  });
  http.route("http://mb/ws/2/artist/",
             jsonAnswer(R"({"relations":[{"type":"wikidata","url":{"resource":"x/Q7"}}]})"));
  http.route("http://mb/ws/2/recording", jsonAnswer(R"({"recordings":[]})"));
  http.route("http://wikidata/", jsonAnswer(R"({"entities":{"Q7":{"claims":{}}}})"));
  auto lookup = makeLookup();
  std::vector<Task<std::optional<std::string>>> photos;
  for (const char* name : {"Abba", "Blur", "Cream", "Doves", "Eels"})
    photos.push_back(lookup->artistImage(name, {}));
  // Same artist, album and title but three different paths: each is expected to send its own
  // request.
  std::vector<Task<std::shared_ptr<const OnlineInfo>>> details;
  for (int i = 0; i < 3; ++i)
    details.push_back(lookup->info(song("/m/" + std::to_string(i) + ".mp3", "Abba", "A", "S")));
  std::vector<std::optional<std::string>> found;
  // Starts all eight lookups together and waits in steps of 10 ms of virtual time. The limit of
  // 100000 steps, 1000 s, ends the test if a lookup hangs. The wait also keeps `photo` and
  // `detail` alive, whose coroutines reach their captures through these local lambdas.
  auto all = [&]() -> Task<void> {
    std::size_t finished = 0;
    auto photo = [&](Task<std::optional<std::string>> task) -> Task<void> {
      found.push_back(co_await std::move(task));
      ++finished;
    };
    auto detail = [&](Task<std::shared_ptr<const OnlineInfo>> task) -> Task<void> {
      EXPECT_EQ(co_await std::move(task), nullptr);
      ++finished;
    };
    std::vector<SpawnHandle> handles;
    for (auto& task : photos) handles.push_back(spawn(photo(std::move(task))));
    for (auto& task : details) handles.push_back(spawn(detail(std::move(task))));
    for (int waits = 0; finished < 8 && waits < 100000; ++waits) co_await sleep(10ms);
  };
  run(all());
  ASSERT_EQ(found.size(), 5u);
  for (const auto& photo : found) EXPECT_EQ(photo, std::nullopt);
  const auto musicBrainz = http.sentTo("http://mb/");
  // Two requests for each of the five artists, the search and the links, plus three recording
  // searches: 13 in one queue. Kept 1.1 s apart they take at least 12 pauses, 13.2 s of virtual
  // time.
  EXPECT_EQ(musicBrainz.size(), 5u * 2 + 3u);
  expectSpacing(musicBrainz, 1100ms);
  const auto deezer = http.sentTo("http://deezer/");
  EXPECT_EQ(deezer.size(), 5u);
  expectSpacing(deezer, 250ms);
  const auto wikidata = http.sentTo("http://wikidata/");
  // All five artists link to Q7, yet each search asks for the entity itself.
  EXPECT_EQ(wikidata.size(), 5u);
  expectSpacing(wikidata, 300ms);
  // Every artist ended its search without a failure.
  EXPECT_EQ(savedNoPhotoList().size(), 5u);
}

}  // namespace
}  // namespace hv

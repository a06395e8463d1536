// Song details on virtual time: what is read from MusicBrainz's recording answer, the query,
// and when the search is shared, remembered, repeated or never made.
#include <gtest/gtest.h>

#include "app/metadata/cover_rules.h"
#include "tests/metadata/virtual_lookup.h"

namespace hv {
namespace {

using test::FakeHttpClient;
using test::jsonAnswer;
using test::song;

constexpr const char* kRecordings = "http://mb/ws/2/recording";

class SongInfoTest : public test::VirtualLookupTest {
 protected:
  // The task runs to its end on virtual time. A search that fails throws out of this call, while
  // one that finds nothing gives nullptr.
  std::shared_ptr<const OnlineInfo> info(const TrackRef& asked) { return run(lookup->info(asked)); }

  // The base class members, such as the scheduler and the HTTP fake, are constructed first, so
  // makeLookup can use them here. Each test gets its own lookup and remembers nothing from
  // another.
  std::shared_ptr<MetadataLookup> lookup = makeLookup();
  TrackRef track = song("/music/Abbey Road/08.mp3", "The Beatles", "Abbey Road", "Because");
};

TEST_F(SongInfoTest, TheReleaseDateAndTagsComeFromTheBestRecording) {
  struct Case {
    const char* what;
    const char* answer;
    OnlineInfo expected;
  };
  // Every case asks for the album "Abbey Road". In the first, "ABBEY ROAD" matches despite its
  // case, so r2 beats the earlier r1, and its own date beats the recording's "1969". The unnamed
  // tag and "psychedelic" are left out. The second case gives its score as a string, which has to
  // count like a number.
  const Case cases[] = {
      {"the release named like the album wins over the first",
       R"({"recordings":[{"score":100,"first-release-date":"1969",
           "releases":[{"id":"r1","title":"Love","date":"2006-11-20","release-group":{"id":"g1"}},
                       {"id":"r2","title":"ABBEY ROAD","date":"1969-09-26",
                        "release-group":{"id":"g2"}}],
           "tags":[{"name":"rock"},{"name":""},{"name":"pop"},{"name":"psychedelic"}]}]})",
       {"ABBEY ROAD", "r2", "g2", "1969-09-26", {"rock", "pop"}}},
      {"otherwise the first release",
       R"({"recordings":[{"score":"90","releases":[{"id":"r1","title":"Love","date":"2006"}]}]})",
       {"Love", "r1", std::nullopt, "2006", {}}},
      {"a release without a date takes the recording's first",
       R"({"recordings":[{"score":70,"first-release-date":"1969-09",
           "releases":[{"id":"r1","title":"Abbey Road","date":""}]}]})",
       {"Abbey Road", "r1", std::nullopt, "1969-09", {}}},
      {"no release at all",
       R"({"recordings":[{"score":75,"first-release-date":"69","tags":[{"name":"rock"}]}]})",
       {std::nullopt, std::nullopt, std::nullopt, "69", {"rock"}}},
  };
  // The cases differ in path alone, so a new path keeps the result remembered for one case from
  // answering the next.
  int songs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http.route(kRecordings, jsonAnswer(c.answer));
    const auto found =
        info(song("/music/" + std::to_string(++songs) + ".mp3", "The Beatles", "Abbey Road", "t"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->album, c.expected.album);
    EXPECT_EQ(found->releaseId, c.expected.releaseId);
    EXPECT_EQ(found->releaseGroupId, c.expected.releaseGroupId);
    EXPECT_EQ(found->date, c.expected.date);
    EXPECT_EQ(found->tags, c.expected.tags);
  }
}

TEST_F(SongInfoTest, CallersShareOneSearchRememberedForTheRun) {
  http.route(kRecordings,
             jsonAnswer(R"({"recordings":[{"score":100,"releases":[{"title":"Abbey Road"}]}]})"));
  std::vector<Task<std::shared_ptr<const OnlineInfo>>> callers;
  // All three tasks exist before any of them runs, so the later callers arrive while the first
  // search is still open.
  for (int i = 0; i < 3; ++i) callers.push_back(lookup->info(track));
  const auto found = runTogether(std::move(callers));
  ASSERT_NE(found[0], nullptr);
  // These compare pointers: the callers get the very same object, not equal copies.
  EXPECT_EQ(found[1], found[0]);
  EXPECT_EQ(found[2], found[0]);
  EXPECT_EQ(http.sent.size(), 1u);
  // Remembered, also while online lookup is off.
  lookup->onlineLookup = false;
  EXPECT_EQ(info(track), found[0]);
  EXPECT_EQ(http.sent.size(), 1u);
}

// 69 lies just under the limit; the table in the first test has a recording scored exactly 70 that
// is accepted.
TEST_F(SongInfoTest, ARecordingScoredBelow70IsNoneAndRememberedAsNone) {
  http.route(kRecordings, jsonAnswer(R"({"recordings":[{"score":69,"releases":[{"id":"r"}]}]})"));
  EXPECT_EQ(info(track), nullptr);
  EXPECT_EQ(info(track), nullptr);
  EXPECT_EQ(http.sent.size(), 1u);
  http.route(kRecordings, jsonAnswer(R"({"recordings":[]})"));
  EXPECT_EQ(info(song("/music/other.mp3", "The Beatles", "Abbey Road", "Other")), nullptr);
  // A 404 counts as an answer of "none" and is remembered, unlike the 503 in the next test. The
  // three requests are one each for the track, "Other" and "Third", though two of them are asked
  // for twice.
  http.route(kRecordings, FakeHttpClient::Answer{.status = 404});
  EXPECT_EQ(info(song("/music/third.mp3", "The Beatles", "Abbey Road", "Third")), nullptr);
  EXPECT_EQ(info(song("/music/third.mp3", "The Beatles", "Abbey Road", "Third")), nullptr);
  EXPECT_EQ(http.sent.size(), 3u);
}

TEST_F(SongInfoTest, AFailedSearchIsAskedAgainNextTime) {
  struct Case {
    const char* what;
    FakeHttpClient::Answer answer;
  };
  const Case cases[] = {
      {"rate limited", FakeHttpClient::Answer{.status = 503}},
      {"no connection", FakeHttpClient::Answer{.fail = true}},
      {"a broken answer", jsonAnswer("{\"recordings\":[")},
  };
  // A failure throws instead of giving nullptr, so callers can tell it from "none", and it is not
  // remembered: two calls send two requests.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http.reset();
    http.route(kRecordings, c.answer);
    EXPECT_ANY_THROW(info(track));
    EXPECT_ANY_THROW(info(track));
    EXPECT_EQ(http.sent.size(), 2u);
  }
  http.route(kRecordings, FakeHttpClient::Answer{.status = 503});
  try {
    info(track);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), MetadataLookup::kMusicBrainzRateLimited);
  }
}

TEST_F(SongInfoTest, StreamsUnknownArtistsAndTheOfflineSettingNeverAskOnline) {
  // The route would give a perfect score, so a nullptr below means that the lookup declined to
  // ask.
  http.route(kRecordings, jsonAnswer(R"({"recordings":[{"score":100}]})"));
  EXPECT_EQ(info(song("http://radio.example/live", "Radio One", "", "News", false, true)), nullptr);
  EXPECT_EQ(info(song("/music/x.mp3", "Unknown Artist", "Album", "Song")), nullptr);
  lookup->onlineLookup = false;
  EXPECT_EQ(info(track), nullptr);
  EXPECT_TRUE(http.sent.empty());
  // The nullptr given while offline was not remembered: the same track is searched for once the
  // setting is back on.
  lookup->onlineLookup = true;
  EXPECT_NE(info(track), nullptr);
  EXPECT_EQ(http.sent.size(), 1u);
}

TEST_F(SongInfoTest, TheQueryNamesTheRecordingAndTheArtist) {
  http.route(kRecordings, jsonAnswer(R"({"recordings":[]})"));
  struct Case {
    const char* title;
    const char* artist;
    bool tagged;
    const char* query;
  };
  // An untagged title loses its leading track number, "07 - " or "7.", but "1999" stays because
  // nothing would be left. A tagged title keeps its number, and only the punctuation gives way to
  // spaces, as in "07 Something" and "AC DC".
  const Case cases[] = {
      {"07 - Something", "The Beatles", false, R"(recording:"Something" AND artist:"The Beatles")"},
      {"7.Something", "The Beatles", false, R"(recording:"Something" AND artist:"The Beatles")"},
      {"1999", "Prince", false, R"(recording:"1999" AND artist:"Prince")"},
      {"07 - Something", "The Beatles", true,
       R"(recording:"07 Something" AND artist:"The Beatles")"},
      {"Help! (Remix)", "AC/DC", true, R"(recording:"Help Remix" AND artist:"AC DC")"},
  };
  int songs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    http.sent.clear();
    info(song("/music/q" + std::to_string(++songs) + ".mp3", c.artist, "Album", c.title, c.tagged));
    ASSERT_EQ(http.sent.size(), 1u);
    // Decoding the URL lets the cases hold plain text; the comparison still fixes the order of the
    // parameters.
    EXPECT_EQ(cover_rules::percentDecode(http.sent[0].url),
              std::string(kRecordings) + "?query=" + c.query + "&fmt=json&limit=5");
    EXPECT_EQ(platform::findHeader(http.sent[0].headers, "accept"), "application/json");
  }
}

}  // namespace
}  // namespace hv

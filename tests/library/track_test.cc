#include "app/library/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "app/library/album.h"
#include "app/library/file_names.h"
#include "app/library/whole_numbers.h"

namespace hv {
namespace {

Track track(std::string path, std::string album = "Kind of Blue", std::string artist = "Miles",
            int disc = 0, int number = 0, std::optional<int> year = std::nullopt) {
  return Track({.path = std::move(path),
                .title = "So What",
                .artist = std::move(artist),
                .album = std::move(album),
                .genre = "Jazz",
                .trackNumber = number,
                .discNumber = disc,
                .year = year});
}

TEST(TrackJsonTest, AMinimalObjectReadsWithDefaultsAndNumbersTruncated) {
  const auto read = Track::fromJson(nlohmann::json::parse(
      R"({"p": "/m/a.mp3", "t": "A", "ar": "B", "al": "C", "g": "D", "n": 3.9, "d": -2.7,
          "y": 1959.5, "ms": null, "extra": [1]})"));
  EXPECT_EQ(read.trackNumber(), 3);
  EXPECT_EQ(read.discNumber(), -2);
  EXPECT_EQ(read.year(), 1959);
  EXPECT_EQ(read.durationMs(), 0);
  EXPECT_EQ(read.sizeBytes(), 0);
  EXPECT_EQ(read.modifiedMs(), 0);
  EXPECT_FALSE(read.tagged());
  EXPECT_FALSE(read.source());
}

TEST(TrackJsonTest, AMissingOrNonTextRequiredFieldIsAFormatError) {
  for (const char* broken : {R"({"t": "A", "ar": "B", "al": "C", "g": "D"})",
                             R"({"p": 5, "t": "A", "ar": "B", "al": "C", "g": "D"})",
                             R"({"p": "x", "t": "A", "ar": "B", "al": "C", "g": null})", "[]"})
    EXPECT_THROW(Track::fromJson(nlohmann::json::parse(broken)), TrackFormatError) << broken;
}

TEST(TrackJsonTest, KeysAreWrittenInOrderAndEveryKindRoundTrips) {
  const Track local = track("/music/a.mp3");
  EXPECT_EQ(local.toJson().dump(),
            R"({"p":"/music/a.mp3","t":"So What","ar":"Miles","al":"Kind of Blue","g":"Jazz",)"
            R"("n":0,"d":0,"y":null,"ms":0,"s":0,"m":0,"tg":false})");

  const Track radio({.path = "https://radio.example/live",
                     .title = "Live",
                     .artist = "Unknown Artist",
                     .album = "Radio",
                     .genre = "Unknown Genre",
                     .year = 2024,
                     .durationMs = 1234,
                     .sizeBytes = 99,
                     .modifiedMs = 1700000000123,
                     .tagged = true,
                     .source = "https://radio.example/list.m3u",
                     .live = true});
  const auto json = radio.toJson();
  EXPECT_EQ(json["src"], "https://radio.example/list.m3u");
  EXPECT_EQ(json["lv"], true);
  EXPECT_FALSE(json.contains("pr"));
  const Track probed = radio.copyWith({});
  EXPECT_EQ(probed.toJson()["pr"], true);

  for (const Track& original : {local, radio, probed}) {
    const Track back = Track::fromJson(nlohmann::json::parse(original.toJson().dump()));
    EXPECT_EQ(back.toJson(), original.toJson());
  }
}

TEST(TrackTest, CopyWithChangesOnlyWhatIsGivenAndMarksTheCopyProbed) {
  const Track original = track("/m/a.mp3", "Album", "Artist", 1, 2, 2001);
  const Track copy = original.copyWith({.title = "New", .year = std::nullopt, .tagged = true});
  EXPECT_EQ(copy.title(), "New");
  EXPECT_EQ(copy.year(), 2001) << "a year cannot be removed by copyWith";
  EXPECT_TRUE(copy.tagged());
  EXPECT_TRUE(copy.probed());
  EXPECT_EQ(copy.path(), original.path());
  EXPECT_EQ(copy.trackNumber(), 2);
}

// Songs with the same artist, album, genre and source hold one copy of those texts; a song
// changed by a later scan gets its own and leaves the others as they were.
TEST(TrackTest, SongsHoldSharedTextsOnceAndAChangedSongLeavesTheOthersAlone) {
  const Track first = track("/m/1.mp3");
  const Track other = track("/m/2.mp3", "Sketches of Spain");
  const Track second = track("/m/3.mp3");
  EXPECT_EQ(&first.artist(), &second.artist());
  EXPECT_EQ(&first.genre(), &second.genre());
  EXPECT_EQ(other.album(), "Sketches of Spain");
  const Track renamed = second.copyWith({.artist = "Miles Davis"});
  EXPECT_EQ(renamed.artist(), "Miles Davis");
  EXPECT_EQ(renamed.album(), "Kind of Blue");
  EXPECT_EQ(first.artist(), "Miles");
  EXPECT_EQ(second.artist(), "Miles");
  Track::Fields web{.path = "https://h/a.mp3",
                    .artist = "Miles",
                    .album = "Kind of Blue",
                    .genre = "Jazz",
                    .source = "https://h/list"};
  const Track listed(web);
  EXPECT_EQ(listed.source(), "https://h/list");
  EXPECT_FALSE(first.source());
  EXPECT_EQ(web.artist, "Miles") << "read, not taken";
}

// Songs made and dropped on two threads at once, their shared texts ending and made again
// all the while: what each thread keeps is whole and shared with the other's.
TEST(TrackTest, SongsMadeAndDroppedOnTwoThreadsAtOnceShareTheirTexts) {
  constexpr int kRounds = 20'000;
  const auto work = [] {
    std::optional<Track> kept;
    for (int i = 0; i < kRounds; ++i)
      kept.emplace(track("/m/" + std::to_string(i), i % 2 ? "Odd" : "Even", i % 3 ? "A" : "B"));
    return *kept;
  };
  auto one = std::async(std::launch::async, work);
  auto other = std::async(std::launch::async, work);
  const Track first = one.get(), second = other.get();
  EXPECT_EQ(first.album(), "Odd");
  EXPECT_EQ(first.artist(), "A");
  EXPECT_EQ(&first.album(), &second.album());
}

TEST(TrackTest, EqualityFollowsThePathExactly) {
  EXPECT_EQ(track("/m/a.mp3"), track("/m/a.mp3", "Other album"));
  EXPECT_NE(track("/m/a.mp3"), track("/m/A.mp3"));
  EXPECT_EQ(std::hash<Track>()(track("/m/a.mp3")), std::hash<Track>()(track("/m/a.mp3", "x")));
}

TEST(TrackTest, DerivedValuesFollowThePath) {
  EXPECT_EQ(track("/song.mp3").folder(), "/song.mp3");
  EXPECT_EQ(track("song.mp3").folder(), "song.mp3");
  EXPECT_EQ(track("/music/A/B/01.mp3").folder(), "/music/A/B");
  EXPECT_EQ(track("https://host/dir/a.mp3").folder(), "https://host/dir");
  EXPECT_FALSE(Track({.path = "/a", .durationMs = 0}).duration());
  EXPECT_FALSE(Track({.path = "/a", .durationMs = -5}).duration());
  EXPECT_EQ(Track({.path = "/a", .durationMs = 1500}).duration(), std::chrono::milliseconds(1500));

  struct Kind {
    const char* path;
    bool remote, sftp, pc, content, network;
  };
  for (const Kind& k : {Kind{"http://h/a.mp3", true, false, false, false, true},
                        Kind{"https://h/a.mp3", true, false, false, false, true},
                        Kind{"sftp://u@h/a.mp3", false, true, false, false, true},
                        Kind{"hvlk://pc/1", false, false, true, false, true},
                        Kind{"content://media/1", false, false, false, true, false},
                        Kind{"HTTP://h/a.mp3", false, false, false, false, false},
                        Kind{"/music/a.mp3", false, false, false, false, false}}) {
    const Track t = track(k.path);
    EXPECT_EQ(t.isRemote(), k.remote) << k.path;
    EXPECT_EQ(t.isSftp(), k.sftp) << k.path;
    EXPECT_EQ(t.isPc(), k.pc) << k.path;
    EXPECT_EQ(t.isContent(), k.content) << k.path;
    EXPECT_EQ(t.isNetwork(), k.network) << k.path;
  }
}

TEST(TrackTest, AlbumKeysIgnoreLetterCaseButNotTheFolder) {
  EXPECT_EQ(track("/m/x/1.mp3", "ÉTÉ Ωmega").albumKey(),
            track("/m/x/2.mp3", "été ωmega").albumKey());
  EXPECT_EQ(track("/m/x/1.mp3", "Été").albumKey(), "été::/m/x");
  EXPECT_NE(track("/m/x/1.mp3", "Blue").albumKey(), track("/m/y/1.mp3", "Blue").albumKey());
}

// File names are bytes: what is shown is text, what is stored finds the very bytes again.
TEST(FileNamesTest, NamesReadAsTextAndPathsRoundTripThroughTheirStoredForm) {
  struct Case {
    std::string bytes, readable, stored;
  };
  const std::vector<Case> cases = {
      {"/m/caf\xC3\xA9.mp3", "/m/caf\xC3\xA9.mp3", "/m/caf\xC3\xA9.mp3"},
      {"/m/caf\xE9.mp3", "/m/caf\xC3\xA9.mp3", "file:///m/caf%E9.mp3"},
      {"/m/Artist\xFF/a b%20.mp3", "/m/Artist\xC3\xBF/a b%20.mp3",
       "file:///m/Artist%FF/a%20b%2520.mp3"},
      {"/m/line\nbreak.mp3", "/m/line break.mp3", "/m/line\nbreak.mp3"},
      // A text that merely looks like a stored form stays what it is.
      {"file:///m/plain.mp3", "file:///m/plain.mp3", "file:///m/plain.mp3"},
      {"file:///m/caf%E9.mp3", "file:///m/caf%E9.mp3", "file:///m/caf%E9.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readableName(c.bytes), c.readable) << c.bytes;
    EXPECT_EQ(storedPath(c.bytes), c.stored) << c.bytes;
    if (c.bytes != "file:///m/caf%E9.mp3") {
      EXPECT_EQ(pathFromStored(storedPath(c.bytes)), c.bytes) << c.bytes;
    }
  }
  // The one text two paths could share: no local path starts with "file://", so a stored
  // text spelled like this was made by `storedPath`.
  EXPECT_EQ(pathFromStored("file:///m/caf%E9.mp3"), "/m/caf\xE9.mp3");
}

TEST(FileNamesTest, FileUrisEscapeEverythingAUriReaderCouldMisread) {
  EXPECT_EQ(fileUri("/covers/Abbey Road #1?.jpg"), "file:///covers/Abbey%20Road%20%231%3F.jpg");
  EXPECT_EQ(fileUri("/m/caf\xC3\xA9/a-b_c.~d"), "file:///m/caf%C3%A9/a-b_c.~d");
}

// Untagged songs, on disk and on the web, are named "07 - Song" and the like.
TEST(FileNamesTest, ATrackNumberIsOneToThreeDigitsThenSeparatorsThenMore) {
  struct Case {
    std::string name;
    int number;
    std::string rest;  // empty: no number taken
  };
  const std::vector<Case> cases = {
      {"07 - Song", 7, "Song"}, {"7.Song", 7, "Song"},
      {"012_Song", 12, "Song"}, {"1-2-3", 1, "2-3"},
      {"999 x", 999, "x"},      {"1000 x", 0, ""},
      {"07Song", 0, ""},        {"07 - ", 0, ""},
      {"Song 07", 0, ""},       {"", 0, ""},
      {"07\tSong", 7, "Song"},  {"5 " + std::string(1 << 20, 'z'), 5, std::string(1 << 20, 'z')},
  };
  for (const auto& [name, number, rest] : cases) {
    const auto split = splitTrackNumber(name);
    EXPECT_EQ(split.has_value(), !rest.empty()) << name.substr(0, 20);
    if (split) {
      EXPECT_EQ(split->number, number);
      EXPECT_EQ(split->rest, rest);
    }
  }
}

// Lines on standard output name the addresses given to the program, never their passwords.
TEST(FileNamesTest, PasswordsInAddressesAreHiddenAndNothingElseChanges) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"sftp://pi@host/Music", "sftp://pi@host/Music"},
      {"sftp://pi:secret@host/Music", "sftp://pi:***@host/Music"},
      {"https://user:pw@example.org:8443/a.mp3?x=1", "https://user:***@example.org:8443/a.mp3?x=1"},
      {"sftp://pi:p@ss:w@rd@host:2222/", "sftp://pi:***@host:2222/"},
      {"sftp://pi:@host", "sftp://pi:***@host"},
      {"sftp://pi:secret@[::1]:2222/Music", "sftp://pi:***@[::1]:2222/Music"},
      {"sftp://pi@[::1]:2222/Music", "sftp://pi@[::1]:2222/Music"},
      {"sftp://[fe80::1]:22/a:b@c", "sftp://[fe80::1]:22/a:b@c"},
      {"https://host/@artist:x@y", "https://host/@artist:x@y"},
      {"--url=https://a:b@h/ and ftp://c:d@e", "--url=https://a:***@h/ and ftp://c:***@e"},
      {"/home/pi/Music/a:b@c.mp3", "/home/pi/Music/a:b@c.mp3"},
      {"pi@server:Music", "pi@server:Music"},
      {"caf\xE9 ://", "caf\xE9 ://"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withPasswordsHidden(c.text), c.shown) << c.text;
}

// A stored real past a field's range is clamped, never cast out of range.
TEST(TrackJsonTest, RealsAreTruncatedAndClampedIntoTheirFields) {
  using Long = std::int64_t;
  EXPECT_EQ(truncatedInto<Long>(9223372036854775807.0), std::numeric_limits<Long>::max());
  EXPECT_EQ(truncatedInto<Long>(-1e300), std::numeric_limits<Long>::min());
  EXPECT_EQ(truncatedInto<int>(2147483647.9), 2147483647);
  EXPECT_EQ(truncatedInto<int>(2147483648.0), 2147483647);
  EXPECT_EQ(truncatedInto<int>(-2.9), -2);
  EXPECT_EQ(truncatedInto<int>(std::nan("")), 0);
  const auto read = Track::fromJson(
      nlohmann::json::parse(R"({"p":"/x","t":"","ar":"","al":"","g":"","ms":9.3e18,"n":1e300})"));
  EXPECT_EQ(read.durationMs(), std::numeric_limits<Long>::max());
  EXPECT_EQ(read.trackNumber(), std::numeric_limits<int>::max());
}

TEST(TrackJsonTest, APathThatIsNotUtf8IsStoredAsValidJsonAndReadBackByteForByte) {
  const Track original = track("/m/Alb\xFFum/caf\xE9.mp3");
  const std::string text = original.toJson().dump();
  EXPECT_NE(text.find("file:///m/Alb%FFum/caf%E9.mp3"), std::string::npos) << text;
  EXPECT_EQ(Track::fromJson(nlohmann::json::parse(text)).path(), original.path());
}

TEST(TrackTest, AMediaItemCarriesThePathAndTheYearOnlyWhenKnown) {
  const auto item = Track({.path = "/m/a.mp3",
                           .title = "T",
                           .artist = "A",
                           .album = "L",
                           .genre = "G",
                           .year = 1999,
                           .durationMs = 2000})
                        .toMediaItem();
  EXPECT_EQ(item.id, "/m/a.mp3");
  EXPECT_EQ(item.duration, std::chrono::milliseconds(2000));
  EXPECT_EQ(item.extras,
            (std::map<std::string, std::string>{{"path", "/m/a.mp3"}, {"year", "1999"}}));
  EXPECT_FALSE(track("/m/b.mp3").toMediaItem().duration);
  EXPECT_EQ(track("/m/b.mp3").toMediaItem().extras.count("year"), 0u);
}

TEST(AlbumTest, FinishingOrdersTracksAndDerivesArtistAndYear) {
  Album album{.title = "Set"};
  album.tracks = {std::make_shared<const Track>(track("/m/c.mp3", "Set", "Ann", 1, 2, 2003)),
                  std::make_shared<const Track>(track("/m/b.mp3", "Set", "Ann", 0, 5)),
                  std::make_shared<const Track>(track("/m/a.mp3", "Set", "Ann", 1, 1, 2001))};
  album.finish();
  std::vector<std::string> order;
  for (const auto& t : album.tracks) order.push_back(t->path());
  EXPECT_EQ(order, (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}));
  EXPECT_EQ(album.artist, "Ann");
  EXPECT_EQ(album.year, 2001);

  Album mixed{.title = "Mix",
              .tracks = {std::make_shared<const Track>(track("/m/1.mp3", "Mix", "ann")),
                         std::make_shared<const Track>(track("/m/2.mp3", "Mix", "Ann"))}};
  mixed.finish();
  EXPECT_EQ(mixed.artist, "Various Artists") << "artist texts are compared exactly";
  EXPECT_FALSE(mixed.year);
}

TEST(TrackNotifierTest, TheSameObjectIsSilentAnotherEqualTrackNotifies) {
  TrackNotifier current;
  int heard = 0;
  Subscription subscription = current.addListener([&] { ++heard; });
  auto first = std::make_shared<const Track>(track("/m/a.mp3"));
  current.setValue(first);
  current.setValue(first);
  EXPECT_EQ(heard, 1);
  current.setValue(std::make_shared<const Track>(track("/m/a.mp3")));
  EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace hv

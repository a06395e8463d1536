// The records this computer will send the app: identifiers, fields, and the list's version.
#include "server/companion/song_records.h"

#include <gtest/gtest.h>

#include "app/platform/sodium/sodium_crypto.h"

namespace hv::companion {
namespace {

// Builds songs in memory, turns them into the JSON records and the versioned list sent to the app,
// and checks both. The song helper fills in the same tags each time, so a difference between two
// records or versions comes from the path, title, year or loudness a test chose. No music file is
// read; paths count only as text, matched against the two music folders.
const platform::SodiumCrypto crypto;
const std::vector<std::string> kFolders = {"/home/ann/Music", "/media/usb"};

// No disc number is set, which is why the full record below expects "d" to be 0. Leaving out the
// year leaves it unknown rather than zero.
TrackRef song(const std::string& path, const std::string& title, std::optional<int> year = {}) {
  Track::Fields fields;
  fields.path = path;
  fields.title = title;
  fields.artist = "Miles Davis";
  fields.album = "Kind of Blue";
  fields.genre = "Jazz";
  fields.trackNumber = 1;
  fields.year = year;
  fields.durationMs = 545000;
  fields.sizeBytes = 8'700'000;
  fields.tagged = true;
  return std::make_shared<const Track>(std::move(fields));
}

TEST(SongRecordsTest, ARecordNamesItsSongByAStableIdAndItsFolderFromTheMusicFolderDown) {
  const auto record =
      songRecord(*song("/home/ann/Music/Jazz/Kind of Blue/01 So What.FLAC", "So What", 1959),
                 kFolders, crypto);
  // Comparing the dumped text checks the order of the keys as well as their values. The id is
  // copied from the record itself, so this comparison says nothing about it; the checks below do.
  // The folder starts at the last name of /home/ann/Music, giving Music/Jazz/Kind of Blue, and the
  // extension keeps its capitals.
  EXPECT_EQ(record.dump(), nlohmann::ordered_json({{"f", "Music/Jazz/Kind of Blue"},
                                                   {"id", record["id"]},
                                                   {"ext", ".FLAC"},
                                                   {"t", "So What"},
                                                   {"ar", "Miles Davis"},
                                                   {"al", "Kind of Blue"},
                                                   {"g", "Jazz"},
                                                   {"n", 1},
                                                   {"d", 0},
                                                   {"y", 1959},
                                                   {"ms", 545000},
                                                   {"sz", 8700000},
                                                   {"tg", true}})
                               .dump());
  const std::string id = record["id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_of("/.+="), std::string::npos) << id;
  EXPECT_EQ(id, songId(crypto, "/home/ann/Music/Jazz/Kind of Blue/01 So What.FLAC"));
  EXPECT_NE(id, songId(crypto, "/home/ann/Music/Jazz/Kind of Blue/02.flac"));

  // A file directly in a music folder has just that folder's name in "f", and a name without a dot
  // gives an empty extension, not a missing key.
  const auto loose = songRecord(*song("/media/usb/track", "Loose"), kFolders, crypto);
  EXPECT_EQ(loose["f"], "usb");
  EXPECT_EQ(loose["ext"], "");
  EXPECT_FALSE(loose.contains("y")) << "no year unless one is known";
  EXPECT_FALSE(loose.contains("lu")) << "no loudness until the song is measured";
}

TEST(SongRecordsTest, AMeasuredSongSendsItsLoudnessRoundedAndTheListVersionMoves) {
  const auto plain = song("/home/ann/Music/Jazz/a.flac", "A");
  const auto measured = std::make_shared<const Track>(plain->withLoudness({-14.23456, 0.9876543}));
  const auto record = songRecord(*measured, kFolders, crypto);
  // Must stop the test on failure: reading a missing key from a const JSON object is undefined.
  ASSERT_TRUE(record.contains("lu"));
  // Loudness keeps two decimals and the peak four: -14.23456 becomes -14.23 and 0.9876543 becomes
  // 0.9877.
  EXPECT_EQ(record["lu"].dump(), R"({"i":-14.23,"pk":0.9877})");
  EXPECT_NE(makeSongList({plain}, kFolders, crypto).version,
            makeSongList({measured}, kFolders, crypto).version);
}

TEST(SongRecordsTest, TheVersionFollowsTheRecordsAndNotTheOrderTheScanFoundThemIn) {
  const auto a = song("/home/ann/Music/a.mp3", "A");
  const auto b = song("/media/usb/b.mp3", "B");
  // Handed over in reverse, so that only sorting can put /home/ann/Music/a.mp3 ahead of
  // /media/usb/b.mp3.
  const SongList list = makeSongList({b, a}, kFolders, crypto);
  EXPECT_EQ(list.tracks.front(), a) << "sent in path order";
  EXPECT_EQ(list.perFolder, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(makeSongList({a, b}, kFolders, crypto).version, list.version);
  // The path stays the same and only the title differs, so a version made from paths alone would
  // fail here. The next check drops a song instead.
  EXPECT_NE(makeSongList({a, song("/media/usb/b.mp3", "B (live)")}, kFolders, crypto).version,
            list.version);
  EXPECT_NE(makeSongList({a}, kFolders, crypto).version, list.version);
}

}  // namespace
}  // namespace hv::companion

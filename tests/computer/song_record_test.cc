// A song's record as a computer writes it and the app reads it.
#include "app/computer/protocol/song_record.h"

#include <gtest/gtest.h>

#include <tuple>

namespace hv::link {
namespace {

// Checks a song's JSON in both directions: the exact text written, and what is read back from that
// text and from odd input. Records are compared through the tuple made here, which lines up their
// fields for EXPECT_EQ. Loudness is split into a presence flag and two numbers, so a missing
// loudness still differs from a measured 0.
auto fieldsOf(const SongRecord& r) {
  return std::tuple(r.folder, r.id, r.extension, r.title, r.artist, r.album, r.genre, r.trackNumber,
                    r.discNumber, r.year, r.durationMs, r.sizeBytes, r.tagged,
                    r.loudness.has_value(), r.loudness ? r.loudness->integratedLufs : 0.0,
                    r.loudness ? r.loudness->peak : 0.0);
}

TEST(SongRecords, WhatAComputerWritesIsTheTextAppsReadAndReadsBackTheSame) {
  SongRecord full{.folder = "Music/Jazz",
                  .id = "AbCdEfGhIjKlMnOp",
                  .extension = ".flac",
                  .title = "So “What”",
                  .artist = "Miles Davis",
                  .album = "Kind of Blue",
                  .genre = "Jazz",
                  .trackNumber = 1,
                  .discNumber = 2,
                  .year = 1959,
                  .durationMs = 562'000,
                  .sizeBytes = 40'000'000'000,
                  .tagged = true,
                  .loudness = SongLoudness{-14.234, 0.98766}};
  SongRecord bare{.id = "x"};
  const struct {
    SongRecord record;
    const char* text;
  } cases[] = {
      {full,
       R"({"f":"Music/Jazz","id":"AbCdEfGhIjKlMnOp","ext":".flac","t":"So “What”",)"
       R"("ar":"Miles Davis","al":"Kind of Blue","g":"Jazz","n":1,"d":2,"y":1959,"ms":562000,)"
       R"("sz":40000000000,"tg":true,"lu":{"i":-14.23,"pk":0.9877}})"},
      {bare, R"({"f":"","id":"x","ext":"","t":"","ar":"","al":"","g":"","n":0,"d":0,"ms":0,"sz":0,)"
             R"("tg":false})"},
  };
  for (const auto& c : cases) {
    const std::string text = songRecordJson(c.record).dump();
    // Compared as text, so the order of members counts too. The bare record shows that zero
    // numbers are written while a missing year or loudness is left out.
    EXPECT_EQ(text, c.text);
    SongRecord expected = c.record;
    // Writing rounds loudness to two decimals and the peak to four: -14.234 becomes -14.23 and
    // 0.98766 becomes 0.9877. The other fields must come back unchanged.
    if (expected.loudness) expected.loudness = SongLoudness{-14.23, 0.9877};
    EXPECT_EQ(fieldsOf(readSongRecord(nlohmann::json::parse(text))), fieldsOf(expected)) << text;
  }
}

TEST(SongRecords, NullsAreMissingNumbersAreCutIntoRangeAndOddLoudnessIsLeftOut) {
  const auto read = readSongRecord(nlohmann::json::parse(
      R"({"id":"x","t":null,"n":3.9,"d":-1e300,"y":null,"ms":1e300,"lu":{"i":-14,"pk":100}})"));
  // A null title reads as empty, 3.9 is cut to 3, and the two huge values stop at the ends of
  // their integer types. A peak of 100 discards the whole loudness, although its "i" alone would
  // do.
  EXPECT_EQ(read.title, "");
  EXPECT_EQ(read.trackNumber, 3);
  EXPECT_EQ(read.discNumber, std::numeric_limits<int>::min());
  EXPECT_EQ(read.year, std::nullopt);
  EXPECT_EQ(read.durationMs, std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(read.loudness);
  // An empty id is refused with an exception, unlike the null title and year above.
  EXPECT_THROW(readSongRecord(nlohmann::json::parse(R"({"id":""})")), MalformedSongRecord);
}

}  // namespace
}  // namespace hv::link

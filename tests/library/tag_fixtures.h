// Songs made from bytes, one for each way a tag reader can go wrong on files met in the wild
// (a field after a large picture, a tag only at the end, a length frame that lies, junk
// that looks like audio, taggers that broke the format), with what a correct reader gives.
// The probe's tests read them from memory; the local, web and SSH readers from files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/library/tag_probe.h"
#include "app/library/track.h"
#include "tests/library/tag_bytes.h"

namespace hv::tag_fixtures {

using namespace tag_bytes;

/// What a correct reader finds in a fixture; a field left empty is not looked at.
struct Expected {
  std::optional<std::string> title, artist, album, genre;
  int trackNumber = 0;
  std::optional<int> year;
  std::int64_t durationMs = 0;
};

struct Fixture {
  std::string name;  ///< also its file name, with ".mp3" or ".flac" added
  Bytes file;
  Expected expected;
  bool isFlac = false;
};

/// Bytes that are neither tag nor audio, with no 0xFF among them.
inline Bytes filler(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 37 % 251);
  return out;
}

inline Bytes frame3(std::string_view id, std::string_view text) {
  return id3Frame(3, id, latin1Body(text));
}
inline Bytes frame4(std::string_view id, std::string_view text) {
  return id3Frame(4, id, latin1Body(text));
}

/// A version 2.4 frame whose size is written as a plain number, as version 2.3 does.
inline Bytes plainSized4(std::string_view id, const Bytes& body) {
  return bytesOf(id) + bigEndian(body.size(), 4) + Bytes{0, 0} + body;
}

/// The playing time of `frames` frames at 44.1 kHz, counted by a Xing header.
constexpr std::int64_t xingMs(std::int64_t frames) {
  return frames * 1152 * 1000 / 44100;
}

/// Audio of `frames` frames: a Xing frame counting them and their bytes, as encoders write
/// it, then plain ones.
inline Bytes xingAudio(int frames) {
  Bytes xing = mpeg1Header() + Bytes(32, 0) + bytesOf("Xing") + bigEndian(3, 4) +
               bigEndian(static_cast<std::uint32_t>(frames), 4) +
               bigEndian(static_cast<std::uint32_t>(417 * (frames + 1)), 4);
  xing.resize(417, 0);
  return xing + audioFrames(frames);
}

inline std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;

  // Album, track and year come after a 150 KB cover: more than a first read of the file.
  {
    const Bytes cover = filler(150'000);
    const Bytes tag =
        id3Tag(3, frame3("TIT2", "Cover Story") + frame3("TPE1", "Painter") +
                      id3Frame(3, "APIC", apicBody(cover)) + frame3("TALB", "Canvas") +
                      frame3("TRCK", "4/9") + frame3("TYER", "1988") + frame3("TCON", "(17)"));
    all.push_back({"after-picture",
                   tag + xingAudio(100),
                   {"Cover Story", "Painter", "Canvas", "Rock", 4, 1988, xingMs(100)}});
  }
  // Only an ID3v1.1 tag, at the very end, after 86,736 bytes of 128 kbit/s audio: 5,421 ms,
  // the tag's 128 bytes not counted as audio. Genre 121 is from the extended list.
  {
    const Bytes audio = audioFrames(208);
    all.push_back({"end-tag-only",
                   audio + id3v1Tag("Tail Only", "Ender", "Last Bytes", "1994", 7, 121),
                   {"Tail Only", "Ender", "Last Bytes", "Punk Rock", 7, 1994, 5421}});
  }
  // A length frame far from the truth: the audio is 77 frames (2 s), the tag says 192,586 ms.
  {
    const Bytes tag = id3Tag(3, frame3("TIT2", "Short") + frame3("TPE1", "Claimer") +
                                    frame3("TALB", "Long Story") + frame3("TLEN", "192586"));
    all.push_back({"lying-length",
                   tag + xingAudio(77),
                   {"Short", "Claimer", "Long Story", std::nullopt, 0, std::nullopt, xingMs(77)}});
  }
  // Junk between tag and audio holds a 128 kbit/s frame header that no frame follows; the
  // stream is 60 frames at 320 kbit/s, 62,640 bytes: 1,566 ms.
  {
    Bytes junk = filler(300);
    const Bytes fake = mpeg1Header(9);
    std::copy(fake.begin(), fake.end(), junk.begin() + 10);
    const Bytes tag = id3Tag(
        3, frame3("TIT2", "Noise First") + frame3("TPE1", "Static") + frame3("TALB", "Junk Yard"));
    all.push_back({"false-sync",
                   tag + junk + audioFrames(60, 14),
                   {"Noise First", "Static", "Junk Yard", std::nullopt, 0, std::nullopt, 1566}});
  }
  // The original release's date comes first in the tag; the recording date is the year.
  {
    const Bytes v23 =
        id3Tag(3, frame3("TORY", "1960") + frame3("TIT2", "Reissue") + frame3("TPE1", "Old Band") +
                      frame3("TALB", "Remaster") + frame3("TYER", "1979"));
    all.push_back({"year-v2.3",
                   v23 + xingAudio(20),
                   {"Reissue", "Old Band", "Remaster", std::nullopt, 0, 1979, xingMs(20)}});
    const Bytes v24 = id3Tag(4, frame4("TDOR", "1971-02-03") + frame4("TIT2", "Reissue") +
                                    frame4("TPE1", "Old Band") + frame4("TALB", "Remaster") +
                                    frame4("TDRC", "1985-03-01"));
    all.push_back({"year-v2.4",
                   v24 + xingAudio(20),
                   {"Reissue", "Old Band", "Remaster", std::nullopt, 0, 1985, xingMs(20)}});
  }
  // Genres: a list of references (the first one is the song's), and a number past 79.
  {
    const Bytes list = id3Tag(3, frame3("TIT2", "Two Genres") + frame3("TPE1", "Crossover") +
                                     frame3("TALB", "Mixed") + frame3("TCON", "(52)(53)"));
    all.push_back(
        {"genre-list",
         list + xingAudio(20),
         {"Two Genres", "Crossover", "Mixed", "Electronic", 0, std::nullopt, xingMs(20)}});
    const Bytes extended = id3Tag(4, frame4("TIT2", "Loud") + frame4("TPE1", "Safety Pins") +
                                         frame4("TALB", "Spiky") + frame4("TCON", "121"));
    all.push_back({"genre-extended",
                   extended + xingAudio(20),
                   {"Loud", "Safety Pins", "Spiky", "Punk Rock", 0, std::nullopt, xingMs(20)}});
  }
  // Version 2.4 frames sized as plain numbers. A 300-byte comment (00 00 01 2C) reads as 172
  // bytes synchsafe, which lands inside the comment; a 200-byte one (00 00 00 C8) cannot be
  // synchsafe at all.
  {
    const Bytes comment = Bytes{0} + bytesOf("eng") + Bytes{0} + filler(295);
    const Bytes longer = Bytes{0} + bytesOf("eng") + Bytes{0} + filler(195);
    const Bytes tag =
        id3Tag(4, plainSized4("TIT2", latin1Body("Plain Sizes")) + plainSized4("COMM", comment) +
                      plainSized4("TPE1", latin1Body("Sloppy Tagger")) +
                      plainSized4("COMM", longer) + plainSized4("TALB", latin1Body("Big Endian")) +
                      plainSized4("TRCK", latin1Body("2")));
    all.push_back({"v2.4-plain-sizes",
                   tag + xingAudio(20),
                   {"Plain Sizes", "Sloppy Tagger", "Big Endian", std::nullopt, 2, std::nullopt,
                    xingMs(20)}});
  }
  // The extended-header flag is set, but the frames start right after the header.
  {
    const Bytes tag = id3Tag(
        3,
        frame3("TIT2", "No Extension") + frame3("TPE1", "Flagger") + frame3("TALB", "False Flag"),
        0x40);
    all.push_back(
        {"extended-flag-only",
         tag + xingAudio(20),
         {"No Extension", "Flagger", "False Flag", std::nullopt, 0, std::nullopt, xingMs(20)}});
  }
  // Version 2.2 names, padded with a NUL to four characters, in a version 2.3 tag.
  {
    const auto old = [](std::string_view id, std::string_view text) {
      return id3Frame(3, std::string(id) + '\0', latin1Body(text));
    };
    const Bytes tag = id3Tag(3, old("TT2", "Old Names") + old("TP1", "Converter") +
                                    old("TAL", "Upgraded") + old("TRK", "3") + old("TYE", "1999"));
    all.push_back({"v2.2-names-in-v2.3",
                   tag + xingAudio(20),
                   {"Old Names", "Converter", "Upgraded", std::nullopt, 3, 1999, xingMs(20)}});
  }
  // An ID3v2 tag before the FLAC stream: the stream's own comments win, the tag fills in.
  {
    const Bytes tag =
        id3Tag(3, frame3("TIT2", "Id3 Title") + frame3("TCON", "(8)") + frame3("TYER", "2011"));
    const Bytes blocks = flacBlock(0, streamInfoBody(44100, 44100 * 3)) +
                         flacBlock(4,
                                   vorbisCommentBody({"TITLE=Flac Title", "ARTIST=Lossless",
                                                      "ALBUM=Prefixed", "TRACKNUMBER=6"}),
                                   true);
    Bytes audio = filler(4000);
    audio[0] = 0xFF;
    audio[1] = 0xF8;
    all.push_back({"id3-before-flac",
                   tag + flacFile(blocks) + audio,
                   {"Flac Title", "Lossless", "Prefixed", "Jazz", 6, 2011, 3000},
                   /*isFlac=*/true});
  }
  // Two tags back to back: a newer one a tagger put before the old one, which keeps the rest.
  {
    const Bytes newer = id3Tag(4, frame4("TIT2", "Newer Title") + frame4("TPE1", "Second Pass"));
    const Bytes older =
        id3Tag(3, frame3("TIT2", "Older Title") + frame3("TALB", "Kept Album") +
                      frame3("TRCK", "5") + frame3("TYER", "2003") + frame3("TCON", "Ska"));
    all.push_back({"two-tags",
                   newer + older + xingAudio(50),
                   {"Newer Title", "Second Pass", "Kept Album", "Ska", 5, 2003, xingMs(50)}});
  }
  // Several artists and genres in version 2.4 frames: the first of each is the song's.
  {
    using namespace std::string_view_literals;
    const Bytes tag =
        id3Tag(4, frame4("TIT2", "Duet") + frame4("TPE1", "First Voice\0Second Voice"sv) +
                      frame4("TALB", "Together") + frame4("TCON", "Soul\0Funk"sv));
    all.push_back({"several-values",
                   tag + xingAudio(20),
                   {"Duet", "First Voice", "Together", "Soul", 0, std::nullopt, xingMs(20)}});
  }
  return all;
}

/// A song read from a fixture holds what it should (fields a reader shows on a track).
inline void expectTrack(const Track& track, const Expected& expected) {
  if (expected.title) {
    EXPECT_EQ(track.title(), *expected.title);
  }
  if (expected.artist) {
    EXPECT_EQ(track.artist(), *expected.artist);
  }
  if (expected.album) {
    EXPECT_EQ(track.album(), *expected.album);
  }
  if (expected.genre) {
    EXPECT_EQ(track.genre(), *expected.genre);
  }
  EXPECT_EQ(track.trackNumber(), expected.trackNumber);
  EXPECT_EQ(track.year(), expected.year);
  EXPECT_EQ(track.durationMs(), expected.durationMs);
}

inline void expectTags(const ProbedTags& tags, const Expected& expected) {
  EXPECT_EQ(tags.title, expected.title);
  EXPECT_EQ(tags.artist, expected.artist);
  EXPECT_EQ(tags.album, expected.album);
  EXPECT_EQ(tags.genre, expected.genre);
  EXPECT_EQ(tags.trackNumber, expected.trackNumber);
  EXPECT_EQ(tags.year, expected.year);
  EXPECT_EQ(tags.durationMs, expected.durationMs);
}

}  // namespace hv::tag_fixtures

/*
 * Builds small byte buffers in memory and checks, field by field, what the tag probe makes of
 * them: ID3v2 frames, the ID3v1 end tag, MPEG frame headers and FLAC blocks. Most tests go through
 * probeTags; id3TagSize, mp3Duration, probeWithEndTag and wantsEndTag are also called directly, so
 * one step can be pinned without the rest. Tests share no state and can run in any order. Pictures
 * are normally views into the probed buffer, so a test that looks at picture bytes has to keep
 * that buffer alive. Expected times are whole milliseconds, rounded down, and a duration of 0
 * stands for an unknown one.
 */
#include "app/library/tag_probe.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/library/tag_bytes.h"

namespace hv {
namespace {

using namespace tag_bytes;
using namespace std::literals;

// Copies the bytes unchanged, one char each and with no decoding, so that a failed comparison
// prints something readable.
std::string text(ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An empty part fails on purpose, since an empty view proves nothing about where it points. The
// end may equal the buffer's end, as a picture can be the last thing in a tag.
bool pointsInto(ByteView part, const Bytes& buffer) {
  return !part.empty() && part.data() >= buffer.data() &&
         part.data() + part.size() <= buffer.data() + buffer.size();
}

// Probes an ID3 tag that holds just `frames`, expecting tags back.
ProbedTags probeId3(int version, const Bytes& frames) {
  // The tag is a temporary that is gone after this statement, so callers may test whether the
  // result has a picture but must not read the bytes of one that is a view. The check below is
  // EXPECT and not ASSERT because gtest's ASSERT macros return nothing and this function returns a
  // value.
  const auto tags = probeTags(id3Tag(version, frames));
  EXPECT_TRUE(tags.has_value());
  return tags.value_or(ProbedTags{});
}

// --- Recognising the input ---

TEST(TagProbeTest, GivesNoneForShortOrUnrecognisedBytes) {
  // The three short inputs end before a tag header is whole: "fLa" is one byte short of the FLAC
  // marker, and "ID3" lacks the seven header bytes after it.
  EXPECT_FALSE(probeTags(Bytes{}));
  EXPECT_FALSE(probeTags(bytesOf("fLa")));
  EXPECT_FALSE(probeTags(bytesOf("ID3")));
  EXPECT_FALSE(probeTags(bytesOf("RIFF....WAVEfmt "), 1000));
  // A valid-looking frame header, but nothing gives a time: neither tagged nor timed.
  EXPECT_FALSE(probeTags(audioFrames(2)));
}

TEST(TagProbeTest, FlacMarkerAloneGivesEmptyTags) {
  const auto tags = probeTags(bytesOf("fLaC"));
  // The marker alone settles the format, so there is a result although it is empty. With no block
  // header that promises more bytes, it does not count as incomplete either.
  ASSERT_TRUE(tags);
  EXPECT_FALSE(tags->title);
  EXPECT_EQ(tags->durationMs, 0);
  EXPECT_FALSE(tags->incomplete);
}

TEST(TagProbeTest, Id3TagSizeCountsHeaderAndVersion4Footer) {
  // The four size bytes carry seven bits each: 0, 0, 2, 1 is 2 * 128 + 1 = 257, to which come 10
  // bytes of header and, with flag 0x10 in version 4, 10 of footer. Four times 0x7F is the largest
  // size, 28 set bits. A size of 0 means there is no tag.
  const struct {
    Bytes bytes;
    std::size_t size;
  } cases[] = {
      {bytesOf("ID3") + Bytes{3, 0, 0, 0, 0, 0x02, 0x01}, 257 + 10},
      {bytesOf("ID3") + Bytes{4, 0, 0x10, 0, 0, 0x02, 0x01}, 257 + 20},
      {bytesOf("ID3") + Bytes{3, 0, 0x10, 0, 0, 0x02, 0x01}, 257 + 10},  // footer is 2.4 only
      {bytesOf("ID3") + Bytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 0x0FFFFFFF + 10},
      {bytesOf("ID3") + Bytes{3, 0, 0, 0, 0, 0}, 0},  // 9 bytes
      {bytesOf("ID4") + Bytes{3, 0, 0, 0, 0, 0, 1}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(id3TagSize(c.bytes), c.size) << text(c.bytes);
}

// --- ID3 frames ---

TEST(Id3ProbeTest, ReadsTextFramesOfEachVersion) {
  for (const int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    // Version 2 names frames with three letters, the later ones with four. Versions 3 and 4 share
    // the list below, so this also pins that TDRC is taken in a version 3 tag, where TYER is the
    // usual name.
    const bool v2 = version == 2;
    const Bytes frames = id3Frame(version, v2 ? "TT2" : "TIT2", latin1Body("So What")) +
                         id3Frame(version, v2 ? "TP1" : "TPE1", latin1Body("Miles Davis")) +
                         id3Frame(version, v2 ? "TP2" : "TPE2", latin1Body("Various")) +
                         id3Frame(version, v2 ? "TAL" : "TALB", latin1Body("Kind of Blue")) +
                         id3Frame(version, v2 ? "TCO" : "TCON", latin1Body("(8)")) +
                         id3Frame(version, v2 ? "TRK" : "TRCK", latin1Body("1/5")) +
                         id3Frame(version, v2 ? "TPA" : "TPOS", latin1Body("2/2")) +
                         id3Frame(version, v2 ? "TYE" : "TDRC", latin1Body("1959")) +
                         id3Frame(version, v2 ? "TLE" : "TLEN", latin1Body("562000"));
    const ProbedTags tags = probeId3(version, frames);
    EXPECT_EQ(tags.title, "So What");
    EXPECT_EQ(tags.artist, "Miles Davis");
    EXPECT_EQ(tags.albumArtist, "Various");
    EXPECT_EQ(tags.album, "Kind of Blue");
    EXPECT_EQ(tags.genre, "Jazz");
    EXPECT_EQ(tags.trackNumber, 1);
    EXPECT_EQ(tags.discNumber, 2);
    EXPECT_EQ(tags.year, 1959);
    // No audio follows the tag, so the length frame is the sole source of a time here.
    EXPECT_EQ(tags.durationMs, 562000);
    EXPECT_FALSE(tags.incomplete);
  }
}

TEST(Id3ProbeTest, DecodesTextEncodings) {
  // Some rows by their numbers: 3D D8 B5 DC is the little-endian pair D83D DCB5, and 0x10000 +
  // (0x3D << 10) + 0xB5 = 0x1F4B5. In the bad UTF-8 row C3 lacks its second byte and becomes one
  // mark, while ED A0 80 would encode a surrogate and becomes three, one for each byte. In the
  // lone surrogate row the odd last byte is dropped.
  const struct {
    const char* name;
    Bytes body;
    // Text that is empty after trimming leaves the field unset and does not give an empty string,
    // so a later frame or tag can still fill it.
    std::optional<std::string> expected;
  } cases[] = {
      {"latin-1", textBody(0, {'C', 0xE9, 'u', 'r'}), "C\u00e9ur"},
      {"unknown encoding reads as latin-1", textBody(7, {'A', 0xFF}), "A\u00ff"},
      {"utf-8", textBody(3, bytesOf("Bj\u00f6rk")), "Bj\u00f6rk"},
      {"bad utf-8 replaced", textBody(3, {'a', 0xC3, 'b', 0xED, 0xA0, 0x80}),
       "a\ufffdb\ufffd\ufffd\ufffd"},
      {"utf-16 mark FF FE", textBody(1, {0xFF, 0xFE, 'h', 0, 'i', 0}), "hi"},
      {"utf-16 mark FE FF", textBody(1, {0xFE, 0xFF, 0, 'h', 0, 'i'}), "hi"},
      {"utf-16 without mark is little-endian", textBody(1, {'h', 0, 'i', 0}), "hi"},
      {"utf-16BE without mark", textBody(2, {0, 'h', 0, 'i'}), "hi"},
      {"utf-16BE with mark FF FE", textBody(2, {0xFF, 0xFE, 'h', 0, 'i', 0}), "hi"},
      {"surrogate pair", textBody(1, {0x3D, 0xD8, 0xB5, 0xDC}), "\U0001F4B5"},
      {"lone surrogate and odd byte", textBody(2, {0xD8, 0x3D, 0, 'x', 'y'}), "\ufffdx"},
      {"cut at NUL, trimmed", textBody(0, bytesOf(" \tOne \0Two"sv)), "One"},
      {"unicode space trimmed", textBody(3, bytesOf("\u3000Zen\u00a0")), "Zen"},
      {"only white space", latin1Body("  "), std::nullopt},
      {"encoding byte alone", textBody(0, {}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tag is version 3 in each row, also for encodings 2 and 3, which only version 2.4
    // defines: the encoding byte decides, not the tag's version.
    EXPECT_EQ(probeId3(3, id3Frame(3, "TIT2", c.body)).title, c.expected);
  }
}

TEST(Id3ProbeTest, GenreNameRule) {
  // References in parentheses are taken off the front, and text left after them wins:
  // "(52)(53)Dub" gives "Dub". With no text, the first number that has a name counts, so
  // "(255)(17)" skips 255 and gives "Rock". A doubled parenthesis stands for a literal one, and
  // parentheses without a number, as in "(RX)", are plain text. A bare number without a name, such
  // as 192, gives no genre rather than its digits.
  const struct {
    std::string_view text;
    std::optional<std::string> genre;
  } cases[] = {
      {"(17)", "Rock"},
      {"(17)Hard", "Hard"},
      {"(17) Hard ", "Hard"},
      {"17", "Rock"},
      {"(255)", std::nullopt},
      {"Synthpop", "Synthpop"},
      {"0", "Blues"},
      {"79", "Hard Rock"},
      {"80", "Folk"},
      {"(121)", "Punk Rock"},
      {"191", "Psybient"},
      {"192", std::nullopt},
      {"-1", std::nullopt},
      {"(52)(53)", "Electronic"},
      {"(255)(17)", "Rock"},
      {"(52)(53)Dub", "Dub"},
      {"(255)(256)", std::nullopt},
      {"((Parens)", "(Parens)"},
      {"(17)((Parens)", "(Parens)"},
      {"(40)", "Alternative Rock"},
      {"(67)", "Psychedelic"},
      {"(RX)", "(RX)"},
      {"()x", "()x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probeId3(4, id3Frame(4, "TCON", latin1Body(c.text))).genre, c.genre) << c.text;
}

TEST(Id3ProbeTest, EarlierAndLaterFramesOfTheSameField) {
  // Two rules meet here. For texts the first frame that yields a value wins: the blank title and
  // genre 255 yield none, so "First" and "Soul" stay. For track and disc the last frame wins even
  // when it holds no number, so "A" turns disc 2 back into 0. The year 0999 is not accepted, which
  // leaves the field to TORY.
  const Bytes frames =
      id3Frame(3, "TIT2", latin1Body(" ")) + id3Frame(3, "TIT2", latin1Body("First")) +
      id3Frame(3, "TIT2", latin1Body("Second")) + id3Frame(3, "TCON", latin1Body("(255)")) +
      id3Frame(3, "TCON", latin1Body("Soul")) + id3Frame(3, "TCON", latin1Body("Funk")) +
      id3Frame(3, "TRCK", latin1Body("4")) + id3Frame(3, "TRCK", latin1Body("7/9")) +
      id3Frame(3, "TPOS", latin1Body("2")) + id3Frame(3, "TPOS", latin1Body("A")) +
      id3Frame(3, "TYER", latin1Body("0999")) + id3Frame(3, "TORY", latin1Body("2001-05-04")) +
      id3Frame(3, "TLEN", latin1Body("12 s")) + id3Frame(3, "TLEN", latin1Body("0"));
  const ProbedTags tags = probeId3(3, frames);
  EXPECT_EQ(tags.title, "First");
  EXPECT_EQ(tags.genre, "Soul");
  EXPECT_EQ(tags.trackNumber, 7);
  EXPECT_EQ(tags.discNumber, 0);
  EXPECT_EQ(tags.year, 2001);  // the original release's, for want of a recording date
  EXPECT_EQ(tags.durationMs, 0);
}

TEST(Id3ProbeTest, NumbersTooLargeToHoldAreNoNumbers) {
  // 4294967297 is 2^32 + 1 and would become disc 1 if it were cut to 32 bits; the 23-digit numbers
  // do not fit in 64 bits either. Each must give 0, and the title after them shows that reading
  // goes on.
  const Bytes frames = id3Frame(3, "TRCK", latin1Body("99999999999999999999999")) +
                       id3Frame(3, "TPOS", latin1Body("4294967297")) +
                       id3Frame(3, "TLEN", latin1Body("99999999999999999999999")) +
                       id3Frame(3, "TIT2", latin1Body("Still read"));
  const ProbedTags tags = probeId3(3, frames);
  EXPECT_EQ(tags.trackNumber, 0);
  EXPECT_EQ(tags.discNumber, 0);
  EXPECT_EQ(tags.durationMs, 0);
  EXPECT_EQ(tags.title, "Still read");
}

TEST(Id3ProbeTest, SkipsExtendedHeaders) {
  const Bytes title = id3Frame(3, "TIT2", latin1Body("Behind"));
  // Version 3: the size excludes its own four bytes; version 4: synchsafe, includes them.
  const Bytes v3 = id3Tag(3, bigEndian(6, 4) + Bytes(6, 0xAA) + title, 0x40);
  // Here 6 covers the four size bytes and the two after them, so 6 bytes are skipped. In the
  // version 3 tag above the same 6 means 4 + 6 = 10. Mixing up the two rules would start the frame
  // search in the wrong place and lose the title.
  const Bytes v4 =
      id3Tag(4, synchsafe(6) + Bytes{1, 0} + id3Frame(4, "TIT2", latin1Body("Behind")), 0x40);
  // Version 2 has no extended header: the flag means compression there and is ignored.
  const Bytes v2 = id3Tag(2, id3Frame(2, "TT2", latin1Body("Behind")), 0x40);
  for (const Bytes& bytes : {v3, v4, v2}) {
    const auto tags = probeTags(bytes);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, "Behind");
  }
}

TEST(Id3ProbeTest, StopsAtPaddingZeroSizeAndOverlongFrames) {
  // Sits behind each kind of stop. If the probe stepped over the padding or the empty frame and
  // went on, this artist would show up.
  const Bytes after = id3Frame(3, "TPE1", latin1Body("Never read"));
  const Bytes zeroSize = id3Frame(3, "TALB", Bytes{});
  Bytes overlong = id3Frame(3, "TALB", latin1Body("x"));
  // Byte 7 is the lowest of the four size bytes, after the four of the name. The frame and the
  // artist behind it have far fewer than 200 bytes left.
  overlong[7] = 200;  // the size now runs past the end of the tag
  // Ten zeros are just as long as a frame header, so the padding is met as a header with no name.
  for (const Bytes& stop : {Bytes(10, 0), zeroSize, overlong}) {
    const auto tags =
        probeTags(id3Tag(3, id3Frame(3, "TIT2", latin1Body("Before")) + stop + after));
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, "Before");
    EXPECT_FALSE(tags->artist);
    EXPECT_FALSE(tags->album);
    // The whole tag is there: a damaged frame is not a reason to fetch more bytes.
    EXPECT_FALSE(tags->incomplete);
  }
}

TEST(Id3ProbeTest, TagLargerThanTheBufferIsIncompleteAndKeepsTheFramesThatFit) {
  const Bytes frames = id3Frame(3, "TIT2", latin1Body("Fits")) +
                       id3Frame(3, "TPE1", latin1Body("Cut in the middle"));
  const Bytes whole = id3Tag(3, frames, 0, 4096) + audioFrames(3);
  // Takes off the three audio frames, the 4096 bytes of padding and the last 5 bytes of the
  // artist's text. The title frame is whole, while the artist frame says it is longer than what is
  // left and must be dropped, not shortened.
  const Bytes cut(whole.begin(), whole.end() - 4096 - 3 * 417 - 5);
  const auto tags = probeTags(cut, 1'000'000);
  ASSERT_TRUE(tags);
  EXPECT_TRUE(tags->incomplete);
  EXPECT_EQ(tags->title, "Fits");
  EXPECT_FALSE(tags->artist);
  EXPECT_EQ(tags->durationMs, 0);  // the audio lies beyond the bytes

  // Cut inside the extended header: no frames to read, but more bytes would give some.
  const Bytes extended = id3Tag(4, synchsafe(6) + Bytes{1, 0} + frames, 0x40);
  // Twelve bytes are the tag header and half of the extended header's size field, so even that
  // size cannot be read yet.
  const auto early = probeTags(ByteView(extended).first(12));
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->incomplete);
}

TEST(Id3ProbeTest, EveryPrefixOfATagProbesSafely) {
  // The picture frame has both an unsynchronisation flag and a data length, so that prefixes also
  // end inside those parts. Its 22 is 1 encoding byte, 9 + 1 for "image/png" and its NUL, 1
  // picture type, 1 + 1 for the description and 8 of data.
  const Bytes whole =
      id3Tag(4,
             id3Frame(4, "TIT2", textBody(1, {0xFF, 0xFE, 'A', 0, 'B', 0})) +
                 id3Frame(4, "APIC",
                          synchsafe(22) + apicBody(bytesOf("PNG-DATA"), "image/png", "d"), 0x03) +
                 id3Frame(4, "TCON", latin1Body("(1)"))) +
      xingFrame(100);
  const std::size_t tagSize = id3TagSize(whole);
  // Under 10 bytes there is no whole header and so no result. From 10 bytes on there is one, and
  // it is incomplete exactly until the tag's last byte is there; a cut in the audio after it does
  // not count. The bound is inclusive so that the whole file is probed too.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const auto tags = probeTags(ByteView(whole).first(length));
    if (length < 10) {
      EXPECT_FALSE(tags) << length;
      continue;
    }
    ASSERT_TRUE(tags) << length;
    EXPECT_EQ(tags->incomplete, length < tagSize) << length;
  }
}

TEST(Id3ProbeTest, RemovesVersion3TagUnsynchronisation) {
  // After unsynchronisation every FF is followed by 00 where a sync pattern could appear.
  const Bytes image = {0x89, 0xFF, 0x00, 0xFF, 0xE0, 0x42};
  const Bytes frames = id3Frame(3, "TIT2", textBody(1, {0xFF, 0xFE, 'O', 0, 'K', 0})) +
                       id3Frame(3, "APIC", apicBody(image));
  // The frame sizes count the bytes as they are once the extra zeros are gone.
  Bytes unsynchronised = id3Tag(3, {}, 0x80);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    unsynchronised.push_back(frames[i]);
    // The image already holds FF 00, which is stored as FF 00 00 and must come back as FF 00. So
    // the reader may drop only one zero after each FF.
    if (frames[i] == 0xFF) unsynchronised.push_back(0x00);
  }
  // The tag's size counts the stored bytes, added zeros included, so it can be written only after
  // the loop. It goes to offset 6, after "ID3", two version bytes and the flags, and leaves out
  // the 10 header bytes.
  const Bytes header = synchsafe(static_cast<std::uint32_t>(unsynchronised.size() - 10));
  std::copy(header.begin(), header.end(), unsynchronised.begin() + 6);

  // The buffer is on the heap so that it can really be freed before the picture is read.
  auto buffer = std::make_unique<Bytes>(unsynchronised);
  auto tags = probeTags(*buffer);
  buffer.reset();  // the picture must not point into the caller's buffer any more
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->title, "OK");
  ASSERT_TRUE(tags->picture);
  // Taking out the zeros makes new bytes that no view into the buffer could show, so the picture
  // has to own them.
  EXPECT_TRUE(tags->picture->ownsBytes());
  // The copy must keep the bytes alive by itself once the result it was copied from is gone.
  const ProbedTags copy = *tags;
  tags.reset();
  EXPECT_EQ(Bytes(copy.picture->bytes().begin(), copy.picture->bytes().end()), image);
}

TEST(Id3ProbeTest, AppliesVersion4FrameFlags) {
  // Flag 0x08 marks a compressed frame and 0x04 an encrypted one; both are passed over, which
  // leaves the title to the third frame. Flag 0x01 puts four length bytes before the body, to be
  // skipped and not checked: "Plain" with its encoding byte has 6 bytes under a length of 5. Flag
  // 0x02 is unsynchronisation, so the artist's FF 00 E9 is read as FF E9.
  const Bytes dataLength = synchsafe(5);
  const Bytes frames =
      id3Frame(4, "TIT2", latin1Body("Compressed"), 0x08) +
      id3Frame(4, "TIT2", latin1Body("Encrypted"), 0x04) +
      id3Frame(4, "TIT2", dataLength + latin1Body("Plain"), 0x01) +
      id3Frame(4, "TPE1", dataLength + textBody(0, {'A', 0xFF, 0x00, 0xE9}), 0x03) +
      id3Frame(4, "TALB", Bytes{0, 'x', 'y'}, 0x01);  // too short to hold a data length
  const ProbedTags tags = probeId3(4, frames);
  EXPECT_EQ(tags.title, "Plain");
  EXPECT_EQ(tags.artist, "A\u00ff\u00e9");
  EXPECT_EQ(tags.album, "xy");
}

TEST(Id3ProbeTest, PicturesAreViewsIntoTheBuffer) {
  const Bytes image = bytesOf("\x89PNG picture bytes");
  const struct {
    const char* name;
    int version;
    // A UTF-16 description ends at a zero pair that lies on a two-byte step. After the mark come
    // 61 00 00 00, that is 'a' and the end. A search that took the first two zeros at any offset
    // would stop one byte early and leave a stray zero in front of the image.
    Bytes frame;
  } cases[] = {
      {"APIC latin-1", 3, id3Frame(3, "APIC", apicBody(image, "image/png", "Cover"))},
      {"APIC utf-16 description", 4,
       id3Frame(4, "APIC",
                Bytes{1} + bytesOf("image/png") + Bytes{0, 3, 0xFF, 0xFE, 'a', 0, 0, 0} + image)},
      {"PIC", 2,
       id3Frame(2, "PIC", Bytes{0} + bytesOf("PNG") + Bytes{3} + bytesOf("d") + Bytes{0} + image)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a named buffer because the picture points into it. The second picture in each tag
    // shows that the first one found is kept.
    const Bytes bytes =
        id3Tag(c.version, c.frame + id3Frame(c.version, c.version == 2 ? "PIC" : "APIC",
                                             apicBody(bytesOf("second"))));
    const auto tags = probeTags(bytes);
    ASSERT_TRUE(tags && tags->picture);
    EXPECT_EQ(text(tags->picture->bytes()), text(image));
    EXPECT_TRUE(pointsInto(tags->picture->bytes(), bytes));
    EXPECT_FALSE(tags->picture->ownsBytes());
  }
}

TEST(Id3ProbeTest, MalformedPictureFramesGiveNoPicture) {
  const Bytes bodies[] = {
      Bytes{0, 'a', 0},                                                   // 3 bytes or fewer
      Bytes{0} + bytesOf("image/png"),                                    // MIME type never ends
      Bytes{0} + bytesOf("image/png") + Bytes{0, 3} + bytesOf("no end"),  // description
      Bytes{1} + bytesOf("image/png") + Bytes{0, 3, 'a', 0, 0, 0},        // no data after
      Bytes{0} + bytesOf("image/png") + Bytes{0},                         // no picture type
  };
  for (const Bytes& body : bodies) {
    // The helper also expects a result, so a damaged picture frame must cost only the picture and
    // not make the whole tag unrecognised.
    const ProbedTags tags = probeId3(3, id3Frame(3, "APIC", body));
    EXPECT_FALSE(tags.picture) << text(body);
  }
}

// The faults of taggers are read the way they were meant, without misreading sound tags.
TEST(Id3ProbeTest, Version4SizesAreTakenPlainOnlyWhereSynchsafeCannotBeMeant) {
  const std::string longTitle(299, 'x'), shortTitle(199, 'y');  // bodies of 300 and 200 bytes
  // Writes the size as four plain bytes, eight bits each, followed by two empty flag bytes, where
  // version 4 calls for seven bits each.
  const auto plain = [](std::string_view id, const Bytes& body) {
    return bytesOf(id) + bigEndian(body.size(), 4) + Bytes{0, 0} + body;
  };
  const Bytes artist = id3Frame(4, "TPE1", latin1Body("Next"));
  // The right reading of a size is the one after which something sensible follows: another frame,
  // padding or the tag's end. The plain rows cover these three, and the first row guards the
  // opposite mistake of reading a correct size as plain.
  const struct {
    const char* name;
    Bytes tag;
    std::string title;
    bool hasArtist;
  } cases[] = {
      // 200 is 00 00 01 48 synchsafe; read plain (328) it would land inside the artist frame.
      {"synchsafe, as the standard says",
       id3Tag(4, id3Frame(4, "TIT2", latin1Body(shortTitle)) + artist), shortTitle, true},
      // 300 written plain is 00 00 01 2C, which read synchsafe (172) lands inside the title.
      {"plain, followed by a frame", id3Tag(4, plain("TIT2", latin1Body(longTitle)) + artist),
       longTitle, true},
      {"plain, followed by padding", id3Tag(4, plain("TIT2", latin1Body(longTitle)), 0, 64),
       longTitle, false},
      {"plain, at the very end of the tag", id3Tag(4, plain("TIT2", latin1Body(longTitle))),
       longTitle, false},
      // 200 written plain is 00 00 00 C8: no synchsafe number has a top bit set.
      {"plain with a top bit", id3Tag(4, plain("TIT2", latin1Body(shortTitle)) + artist),
       shortTitle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tags = probeTags(c.tag);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, c.title);
    EXPECT_EQ(tags->artist.has_value(), c.hasArtist);
    EXPECT_FALSE(tags->incomplete);
  }
  // A plain size in a tag cut short: what lies past the bytes cannot be checked, and the
  // standard reading stands.
  const Bytes whole = id3Tag(4, plain("TIT2", latin1Body(longTitle)) + artist);
  // 150 bytes are 10 of tag header, 10 of frame header and 130 of the title's 300. Even the 172 of
  // the synchsafe reading do not fit, so there is no title at all rather than a shortened one.
  const auto cut = probeTags(ByteView(whole).first(150));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->incomplete);
  EXPECT_FALSE(cut->title);
}

TEST(Id3ProbeTest, TagsBackToBackCountAsOneAndTheFirstWins) {
  const Bytes first = id3Tag(4, id3Frame(4, "TIT2", latin1Body("First")));
  const Bytes second = id3Tag(3, id3Frame(3, "TIT2", latin1Body("Second")) +
                                     id3Frame(3, "TPE1", latin1Body("From the second")));
  const Bytes audio = xingFrame(10) + audioFrames(1);
  // The size covers the whole run of tags, since the audio begins only after the last one.
  EXPECT_EQ(id3TagSize(first + second + audio), first.size() + second.size());
  // What only shows the first tag gives the first; the caller learns more as it reads more.
  EXPECT_EQ(id3TagSize(first + Bytes(second.begin(), second.begin() + 9)), first.size());

  // The tags differ in version, so each must be read by its own rules. The first keeps its title
  // and the second fills in only the artist that is lacking.
  const auto tags = probeTags(first + second + audio);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->title, "First");
  EXPECT_EQ(tags->artist, "From the second");
  EXPECT_EQ(tags->durationMs, 10 * 1152 * 1000 / 44100);
  // The 20 bytes past the first tag hold the second one's header and a frame header. Its size then
  // shows that more is to come, although the first tag is whole.
  const auto cut = probeTags(ByteView(first + second).first(first.size() + 20));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->incomplete);

  // "ID3" after a tag is another tag only with a header one could be.
  Bytes notATag = second;
  notATag[7] = 0x80;  // not synchsafe
  EXPECT_EQ(id3TagSize(first + notATag), first.size());
}

TEST(Id3ProbeTest, AFlacStreamAfterTheTagIsReadAsFlac) {
  const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", latin1Body("Tag title")) +
                                  id3Frame(3, "TPE1", latin1Body("Tag artist")));
  // 16,000 samples at 8,000 a second make the 2,000 ms expected below.
  const Bytes flac = flacFile(flacBlock(0, streamInfoBody(8000, 16000)) +
                              flacBlock(4, vorbisCommentBody({"TITLE=Stream title"}), true));
  const auto tags = probeTags(tag + flac);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->title, "Stream title");
  EXPECT_EQ(tags->artist, "Tag artist");
  EXPECT_EQ(tags->durationMs, 2000);
  // The tag is whole, but the 20 bytes after it are the marker, a block header and 12 bytes of
  // stream information. A cut in the stream makes the result incomplete just as a cut in the tag
  // does.
  const auto cut = probeTags(ByteView(tag + flac).first(tag.size() + 20));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->incomplete);
}

// --- ID3v1 ---

TEST(Id3v1ProbeTest, TheEndTagFillsWhatTheStartLeftEmpty) {
  const Bytes start = id3Tag(3, id3Frame(3, "TIT2", latin1Body("From the start")));
  const Bytes audio = audioFrames(16);  // 6,672 bytes at 128 kbit/s: 417 ms
  const Bytes end = id3v1Tag("From the end", "Tail Artist", "Tail Album", "2004", 9, 17);
  const Bytes file = start + audio + end;

  // The start of the file, its last 128 bytes and its full size are passed separately, since a
  // caller may hold only the two ends of a file. Here the start happens to be the whole file.
  const auto tags = probeWithEndTag(file, ByteView(file).last(kId3v1Size), file.size());
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->title, "From the start");
  EXPECT_EQ(tags->artist, "Tail Artist");
  EXPECT_EQ(tags->album, "Tail Album");
  EXPECT_EQ(tags->year, 2004);
  EXPECT_EQ(tags->trackNumber, 9);
  EXPECT_EQ(tags->genre, "Rock");
  EXPECT_EQ(tags->durationMs, 417);  // the end tag is no audio

  // Only an end tag, as a whole small file.
  const auto only = probeWithEndTag(end, end, end.size());
  ASSERT_TRUE(only);
  EXPECT_EQ(only->title, "From the end");

  // Version 1.0: the comment runs to the genre byte, so there is no track; 255 is no genre;
  // space-padded texts are trimmed.
  Bytes old = id3v1Tag("Padded", "", "", "0999", 0, 255);
  // The title field has 30 bytes from offset 3, so this fills what "Padded" leaves of it with
  // spaces in place of NULs.
  std::fill(old.begin() + 3 + 6, old.begin() + 33, ' ');
  // Version 1.1 marks a track number by a zero at byte 125 with the track at 126. Filling bytes 97
  // to 126 with letters removes that zero, so the last letter must not be read as a track.
  std::fill(old.begin() + 97, old.begin() + 127, 'c');
  // With no start bytes and no size, the end tag alone is enough for a result.
  const auto v10 = probeWithEndTag({}, old, std::nullopt);
  ASSERT_TRUE(v10);
  EXPECT_EQ(v10->title, "Padded");
  EXPECT_FALSE(v10->artist);
  EXPECT_FALSE(v10->year);
  EXPECT_EQ(v10->trackNumber, 0);
  EXPECT_FALSE(v10->genre);

  // No "TAG", or too few bytes: the start alone.
  EXPECT_EQ(probeWithEndTag(file, ByteView(file).last(127), file.size())->artist, std::nullopt);
  // The bytes given as the end hold no tag, so the file's last 128 bytes count as audio: (6,672 +
  // 128) / 16 = 425 ms instead of 417. At 128 kbit/s a millisecond takes 16 bytes.
  EXPECT_EQ(probeWithEndTag(file, audio, file.size())->durationMs,
            static_cast<std::int64_t>(audio.size() + end.size()) / 16);
  EXPECT_FALSE(probeWithEndTag({}, Bytes(128, 0), 128));
}

TEST(Id3v1ProbeTest, TheEndIsWorthReadingOnlyWhileTitleArtistOrAlbumIsMissing) {
  // Genre, year and track stay empty here, and still the end is not wanted: they alone do not
  // justify another read.
  ProbedTags full;
  full.title = "t";
  full.artist = "a";
  full.album = "b";
  EXPECT_FALSE(wantsEndTag(full));
  EXPECT_TRUE(wantsEndTag(std::nullopt));
  for (auto field : {&ProbedTags::title, &ProbedTags::artist, &ProbedTags::album}) {
    ProbedTags lacking = full;
    (lacking.*field).reset();
    EXPECT_TRUE(wantsEndTag(lacking));
  }
}

// --- MPEG duration ---

TEST(MpegProbeTest, XingAndInfoFrameCounts) {
  const Bytes bytes =
      id3Tag(3, id3Frame(3, "TIT2", latin1Body("T"))) + xingFrame(1000) + audioFrames(1);
  const auto tags = probeTags(bytes);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->durationMs, 1000 * 1152 * 1000 / 44100);  // 26122, rounded down
  // No total size is given, so the time can only come from the frame count: 77 * 1152 / 44.1 is
  // 2,011 ms. The name "Info" must be taken just like "Xing".
  EXPECT_EQ(mp3Duration(xingFrame(77, 0x0F, "Info") + audioFrames(1), 0, std::nullopt),
            77 * 1152 * 1000 / 44100);

  // Mono frames keep their Xing header after 17 bytes of side information.
  Bytes mono =
      mpeg1Header(9, true) + Bytes(17, 0) + bytesOf("Xing") + bigEndian(1, 4) + bigEndian(441, 4);
  // Fills the frame to its full 417 bytes, so that the header added below lies exactly where this
  // frame says it ends. Four bytes of a next header are enough to confirm it.
  mono.resize(417, 0);
  EXPECT_EQ(mp3Duration(mono + mpeg1Header(9, true), 0, std::nullopt), 441 * 1152 * 1000 / 44100);
}

TEST(MpegProbeTest, XingWithoutFrameCountFallsThroughToVbriThenBitRate) {
  // 0x0E leaves the lowest flag clear, the one that says a frame count is there. The 1000 in the
  // frame must then be ignored and the time taken from the size, or left out where no size is
  // given.
  const Bytes flagClear = xingFrame(1000, 0x0E) + audioFrames(1);
  EXPECT_EQ(mp3Duration(flagClear, 0, std::nullopt), std::nullopt);
  EXPECT_EQ(mp3Duration(flagClear, 0, 417 * 100), 417 * 100 / 16);
  // A count of zero is treated like a missing one, so the size decides: 1,600 bytes at 16 a
  // millisecond are 100 ms.
  EXPECT_EQ(mp3Duration(xingFrame(0) + audioFrames(1), 0, 1600), 100);

  // MPEG-2 at 22.05 kHz and 80 kbit/s, 261-byte frames: VBRI at 36 bytes after the header,
  // frame count at 50.
  const Bytes mpeg2Header = {0xFF, 0xF3, 0x90, 0x00};
  // The 4 header bytes and 32 zeros put the name at offset 36 of the frame, and the count at 50 is
  // 14 bytes on from there.
  Bytes vbri = mpeg2Header + Bytes(32, 0) + bytesOf("VBRI");
  vbri.resize(50, 0);
  vbri += bigEndian(2205, 4);
  vbri.resize(261, 0);
  // MPEG-2 frames hold 576 samples, not 1152, so 2,205 frames at 22,050 Hz last 57,600 ms. The
  // MPEG-1 number would give twice that.
  EXPECT_EQ(mp3Duration(vbri + mpeg2Header, 0, std::nullopt), 2205 * 576 * 1000 / 22050);
  std::fill(vbri.begin() + 50, vbri.begin() + 54, 0);
  EXPECT_EQ(mp3Duration(vbri + mpeg2Header, 0, std::nullopt), std::nullopt);
}

TEST(MpegProbeTest, ConstantBitRateFileIsTimedFromItsSize) {
  const Bytes bytes = bytesOf("junk") + audioFrames(10);
  // The size is counted from the first frame on, so the 4 bytes of junk are taken off again. The
  // buffer itself holds only 10 frames; the time comes from the size of the whole file.
  const auto tags = probeTags(bytes, 4 + 160'000);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->durationMs, 10'000);  // 160,000 bytes at 128 kbit/s
  EXPECT_FALSE(tags->title);
  EXPECT_EQ(mp3Duration(bytes, 0, 4), std::nullopt);  // total size not beyond the frame
  // MPEG-2 at 8 kbit/s (26-byte frames): the largest total size gives more milliseconds
  // than fit.
  Bytes slow = {0xFF, 0xF3, 0x10, 0};
  slow.resize(26, 0);
  // At 8 kbit/s one byte lasts one millisecond, so the largest unsigned size is about twice what
  // the signed result can hold. It must stop at the maximum and not wrap to a negative time.
  EXPECT_EQ(mp3Duration(slow + slow, 0, std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

TEST(MpegProbeTest, FrameHeaderRulesAndSearchLimit) {
  const struct {
    const char* name;
    Bytes header;
  } rejected[] = {
      {"layer II", {0xFF, 0xFD, 0x90, 0}},
      {"reserved version", {0xFF, 0xEB, 0x90, 0}},
      {"free bit rate", {0xFF, 0xFB, 0x00, 0}},
      {"bad bit rate", {0xFF, 0xFB, 0xF0, 0}},
      {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0}},
  };
  for (const auto& c : rejected)
    EXPECT_EQ(mp3Duration(c.header + Bytes(64, 0), 0, 100'000), std::nullopt) << c.name;

  // The first frame is looked for in 8192 bytes; the next one it needs may lie beyond.
  const Bytes frames = audioFrames(2);
  // A header at 8188 takes bytes 8188 to 8191, the last four of the 8192. One byte later it no
  // longer fits, and starting the search at 1 moves the limit along with it.
  EXPECT_TRUE(mp3Duration(Bytes(8188, 0) + frames, 0, 100'000));
  EXPECT_FALSE(mp3Duration(Bytes(8189, 0) + frames, 0, 100'000));
  EXPECT_TRUE(mp3Duration(Bytes(8189, 0) + frames, 1, 100'000));
  // The second frame starts at 417, so a search from 420 finds neither. An offset past the end of
  // the bytes must give no time as well.
  EXPECT_FALSE(mp3Duration(frames, 420, 100'000));
  EXPECT_FALSE(mp3Duration(frames, 1'000'000, 100'000));
}

// A header counts only when the next frame's header lies where it says its frame ends, with
// the same version and sample rate (the bit rate may change from frame to frame).
TEST(MpegProbeTest, AFrameHeaderNeedsTheNextFrameWhereItEnds) {
  const Bytes frame = audioFrames(1);
  const Bytes padded = [] {
    Bytes out = mpeg1Header();
    // The padding bit makes the frame one byte longer. If it were ignored, the next header would
    // be looked for at 417 and not at 418.
    out[2] |= 0x02;  // one byte of padding: 418 bytes
    out.resize(418, 0);
    return out;
  }();
  const Bytes at48kHz = {0xFF, 0xFB, 0x94, 0x00};
  const Bytes mpeg2 = {0xFF, 0xF3, 0x90, 0x00};
  // Each first header is sound by itself, so what follows it decides. In the row with four zeros
  // the next frame starts at 421 instead of 417 and does not confirm the first.
  const struct {
    const char* name;
    Bytes bytes;
    bool found;
  } cases[] = {
      {"two frames", frame + frame, true},
      {"a padded frame, then another", padded + frame, true},
      {"another bit rate next", frame + audioFrames(1, 14), true},
      {"the next header cut off", frame + Bytes{0xFF, 0xFB, 0x90}, false},
      {"nothing where the frame ends", frame + Bytes(4, 0) + frame, false},
      {"another sample rate next", frame + at48kHz, false},
      {"another version next", frame + mpeg2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mp3Duration(c.bytes, 0, 100'000).has_value(), c.found) << c.name;

  // A 128 kbit/s look-alike in the junk before 320 kbit/s audio is passed over.
  Bytes junk(100, 0x11);
  const Bytes lookAlike = mpeg1Header(9);
  std::copy(lookAlike.begin(), lookAlike.end(), junk.begin() + 10);
  const Bytes audio = audioFrames(10, 14);
  // The look-alike at offset 10 would need another header at 427 and has none there. Had it been
  // believed, the time would be (10,540 - 10) / 16 = 658 ms; the real frames give 10,440 * 8 / 320
  // = 261 ms.
  EXPECT_EQ(mp3Duration(junk + audio, 0, junk.size() + audio.size()), audio.size() * 8 / 320);
}

TEST(MpegProbeTest, TheAudioLengthWinsOverTheTagLengthFrame) {
  const Bytes tagged = id3Tag(3, id3Frame(3, "TLEN", latin1Body("1234")));
  // The tag claims 1,234 ms and the frame count gives 26,122; the second must win although the tag
  // comes first in the file.
  const auto timed = probeTags(tagged + xingFrame(1000) + audioFrames(1));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->durationMs, 1000 * 1152 * 1000 / 44100);
  EXPECT_FALSE(timed->durationFromTag);
  // With nothing to time the audio by, the tag's claim is all there is, and says so.
  const auto claimed = probeTags(tagged + audioFrames(2));
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->durationMs, 1234);
  EXPECT_TRUE(claimed->durationFromTag);
}

// --- FLAC ---

TEST(FlacProbeTest, StreamInformationGivesTheDuration) {
  const auto tenSeconds = probeTags(flacFile(flacBlock(0, streamInfoBody(44100, 441000), true)));
  ASSERT_TRUE(tenSeconds);
  EXPECT_EQ(tenSeconds->durationMs, 10'000);
  // The 36-bit sample count uses its top bits too.
  const auto huge = probeTags(flacFile(flacBlock(0, streamInfoBody(1000, 0xF00000000ull))));
  ASSERT_TRUE(huge);
  // At 1,000 Hz the sample count is also the number of milliseconds. The low 32 bits of
  // 0xF00000000 are all zero, so a count cut to 32 bits would give 0.
  EXPECT_EQ(huge->durationMs, std::int64_t{0xF00000000});
  // A sample rate of 0 must give no time and not lead to a division by zero.
  EXPECT_EQ(probeTags(flacFile(flacBlock(0, streamInfoBody(0, 441000))))->durationMs, 0);
  // The sample count ends with the block's 18th byte, so 17 bytes are one too few and none of them
  // may be used.
  EXPECT_EQ(probeTags(flacFile(flacBlock(0, Bytes(17, 0xFF))))->durationMs, 0);
}

TEST(FlacProbeTest, ReadsVorbisComments) {
  // Names match in any case. The first text with something in it wins, so the blank album at the
  // end changes nothing and "AlbumArtist" comes too late after "ALBUM ARTIST". Of the track
  // numbers the last one counts. The year 0999 is refused and YEAR fills in. Entries without a
  // name or without an equals sign are passed over.
  const Bytes comments = vorbisCommentBody({
      "title=Alone",
      "TITLE=Second",
      "Artist= Lead ",
      "ALBUM ARTIST=Band",
      "AlbumArtist=No",
      "album=Record",
      "GENRE=(17)",
      "tracknumber=07",
      "TRACKNUMBER=08/12",
      "DISCNUMBER=x",
      "DATE=0999",
      "YEAR=2003-01-01",
      "=ignored",
      "ARTISTignored",
      "ALBUM=  ",
  });
  const auto tags = probeTags(flacFile(flacBlock(4, comments, true)));
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->title, "Alone");
  EXPECT_EQ(tags->artist, "Lead");
  EXPECT_EQ(tags->albumArtist, "Band");
  EXPECT_EQ(tags->album, "Record");
  EXPECT_EQ(tags->genre, "(17)");  // taken as it is, unlike ID3
  EXPECT_EQ(tags->trackNumber, 8);
  EXPECT_EQ(tags->discNumber, 0);
  EXPECT_EQ(tags->year, 2003);
}

TEST(FlacProbeTest, BadCommentLengthsEndTheCommentsQuietly) {
  Bytes countTooHigh = vorbisCommentBody({"TITLE=Kept"});
  countTooHigh[4 + 4] = 0xFF;  // claims 255 comments
  Bytes lengthPastEnd = vorbisCommentBody({"TITLE=Kept", "ARTIST=Lost"});
  // Skips the vendor's length and text, the count, and the first comment's length and 10
  // characters, to reach the low byte of the second comment's length. "TITLE=Kept" before it is
  // still read.
  lengthPastEnd[4 + 4 + 4 + 4 + 10] = 0xFF;
  Bytes vendorPastEnd = vorbisCommentBody({"TITLE=Lost"});
  // Lengths in these comments are little-endian, so byte 3 is the highest one and the vendor text
  // now claims about 2 billion bytes. No comment can be found after it.
  vendorPastEnd[3] = 0x7F;
  for (const Bytes& body : {countTooHigh, lengthPastEnd, vendorPastEnd}) {
    const auto tags =
        probeTags(flacFile(flacBlock(4, body) + flacBlock(0, streamInfoBody(10, 20), true)));
    ASSERT_TRUE(tags);
    EXPECT_FALSE(tags->artist);
    EXPECT_EQ(tags->durationMs, 2000);  // later blocks are still read
    // The block itself is whole and only its inside is wrong, so fetching more bytes would not
    // help.
    EXPECT_FALSE(tags->incomplete);
  }
  EXPECT_EQ(probeTags(flacFile(flacBlock(4, countTooHigh)))->title, "Kept");
}

TEST(FlacProbeTest, FirstWholePictureIsAViewIntoTheBuffer) {
  Bytes broken = flacPictureBody(bytesOf("xx"));
  broken[4 + 3] = 0xF0;  // MIME length past the end of the block
  // The first picture has a bad length and the second holds no data, so both are passed over. The
  // third is the first usable one, and the fourth must not replace it.
  const Bytes bytes = flacFile(flacBlock(6, broken) + flacBlock(6, flacPictureBody({})) +
                               flacBlock(6, flacPictureBody(bytesOf("first"))) +
                               flacBlock(6, flacPictureBody(bytesOf("second")), true));
  const auto tags = probeTags(bytes);
  ASSERT_TRUE(tags && tags->picture);
  EXPECT_EQ(text(tags->picture->bytes()), "first");
  EXPECT_TRUE(pointsInto(tags->picture->bytes(), bytes));
}

TEST(FlacProbeTest, BlockPastTheBufferIsIncompleteAndLastBlockStops) {
  const Bytes whole = flacFile(flacBlock(0, streamInfoBody(8000, 8000)) +
                               flacBlock(4, vorbisCommentBody({"TITLE=T"})));
  // One missing byte makes the comment block too long for the buffer. The block is dropped as a
  // whole, while the time from the block before it stays.
  const auto cut = probeTags(ByteView(whole).first(whole.size() - 1));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->incomplete);
  EXPECT_EQ(cut->durationMs, 1000);
  EXPECT_FALSE(cut->title);

  // The first block is marked as the last, so what follows is taken as audio. The title must not
  // be read although its bytes are there, and nothing is missing.
  const Bytes stops = flacFile(flacBlock(0, streamInfoBody(8000, 8000), true) +
                               flacBlock(4, vorbisCommentBody({"TITLE=T"})));
  const auto tags = probeTags(stops);
  EXPECT_FALSE(tags->title);
  EXPECT_FALSE(tags->incomplete);
}

TEST(TagProbeTest, OwnedPictureOutlivesItsSource) {
  auto source = std::make_unique<Bytes>(bytesOf("cover"));
  // Moving the bytes in makes the picture their owner, so freeing the source vector cannot touch
  // them.
  const PictureBytes picture(std::move(*source));
  source.reset();
  // A copy of an owning picture must own its bytes too and not turn into a view.
  const PictureBytes copy = picture;
  EXPECT_EQ(text(copy.bytes()), "cover");
  EXPECT_TRUE(copy.ownsBytes());
}

}  // namespace
}  // namespace hv

// The ID3v2.2/2.3/2.4 tag: frame walking and the frames the prober uses.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "app/library/tag_probe_internal.h"

namespace hv::probe {
namespace {

enum class Encoding : std::uint8_t { kLatin1 = 0, kUtf16 = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

// Decoding stops at the first NUL: the text ends there, and a NUL is the same bytes
// (a zero byte, or two at an even place in UTF-16) in every encoding.
ByteView untilNul(ByteView text, bool twoByteUnits) {
  if (!twoByteUnits) {
    const void* nul = std::memchr(text.data(), 0, text.size());
    return nul ? text.first(
                     static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text.data()))
               : text;
  }
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    if (text[i] == 0 && text[i + 1] == 0) return text.first(i);
  return text;
}

bool isTwoByteEncoding(Encoding encoding) {
  return encoding == Encoding::kUtf16 || encoding == Encoding::kUtf16BigEndian;
}

std::optional<std::string> textFrame(ByteView body) {
  std::optional<std::string> result;
  if (body.empty()) return result;
  const auto encoding = static_cast<Encoding>(body[0]);
  ByteView text = body.subspan(1);
  if (isTwoByteEncoding(encoding)) {
    bool bigEndian = encoding == Encoding::kUtf16BigEndian;
    const bool markBigEndian = text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF;
    const bool markLittleEndian = text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE;
    if (markBigEndian || markLittleEndian) {
      bigEndian = markBigEndian;
      text = text.subspan(2);
    }
    result = utf16Text(untilNul(text, true), bigEndian);
  } else if (encoding == Encoding::kUtf8) {
    result = utf8Text(untilNul(text, false));
  } else {
    result = latin1Text(untilNul(text, false));
  }
  const std::string_view kept = trimmed(*result);
  if (kept.empty()) {
    result.reset();
  } else if (kept.size() != result->size()) {
    *result = std::string(kept);
  }
  return result;
}

// The first run of digits in a text frame, 0 when none. Digits are the same bytes in every
// one-byte encoding, so those need no decoding.
std::optional<std::int64_t> firstNumber(ByteView body) {
  if (body.empty()) return std::nullopt;
  if (isTwoByteEncoding(static_cast<Encoding>(body[0]))) {
    const auto text = textFrame(body);
    return text ? firstDigitRun(*text) : std::nullopt;
  }
  const ByteView text = untilNul(body.subspan(1), false);
  return firstDigitRun(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The genre of a genre frame's text. Version 2.3 writes references to the ID3v1 list in
// parentheses, several in a row, optionally followed by a name of its own: "(52)(53)",
// "(17)Hard"; "((" starts a name that begins with "(". Later versions write the number
// alone ("17") or a name. A name wins over references; of several references, the first
// that names a genre is the one genre a song gets.
std::optional<std::string> genreName(const std::string& text) {
  std::string_view rest = text;
  std::optional<std::string_view> firstNamed;
  bool referenced = false;
  while (rest.size() > 2 && rest.front() == '(' && rest[1] != '(') {
    const auto close = rest.find(')');
    if (close == std::string_view::npos || close == 1 ||
        !std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(close), isDigit))
      break;
    referenced = true;
    const auto number = wholeInteger(rest.substr(1, close - 1));
    if (!firstNamed && number) firstNamed = genreOfIndex(*number);
    rest.remove_prefix(close + 1);
  }
  if (rest.starts_with("((")) rest.remove_prefix(1);
  if (referenced) {
    rest = trimmed(rest);
    if (!rest.empty()) return std::string(rest);
    if (firstNamed) return std::string(*firstNamed);
    return std::nullopt;
  }
  const auto number = wholeInteger(text);
  if (!number) return std::string(text.starts_with("((") ? rest : std::string_view(text));
  if (const auto name = genreOfIndex(*number)) return std::string(*name);
  return std::nullopt;
}

// APIC (`hasMimeType`) or the version 2 PIC, whose image format is three fixed characters.
std::optional<ByteView> pictureData(ByteView body, bool hasMimeType) {
  if (body.size() <= 3) return std::nullopt;
  const auto encoding = static_cast<Encoding>(body[0]);
  // In the version 2 layout, byte 0 is the encoding and bytes 1 to 3 the image format, which puts
  // the picture type at 4.
  std::size_t typeAt = 4;
  if (hasMimeType) {
    const auto mimeEnd = std::find(body.begin() + 1, body.end(), 0);
    // With "image/png" in bytes 1 to 9 and its NUL at 10, the type is at 11 and the description
    // starts at 12. With no NUL, `mimeEnd` is the end of the body, and the next check rejects the
    // frame.
    typeAt = static_cast<std::size_t>(mimeEnd - body.begin()) + 1;
  }
  if (typeAt >= body.size()) return std::nullopt;
  std::size_t at = typeAt + 1;
  // The description must be stepped over in its own encoding. UTF-16 text contains single zero
  // bytes, as in 41 00 for "A", so only a zero pair on a two-byte boundary ends it.
  if (encoding == Encoding::kUtf16 || encoding == Encoding::kUtf16BigEndian) {
    while (at + 1 < body.size() && (body[at] != 0 || body[at + 1] != 0)) at += 2;
    at += 2;
  } else {
    while (at < body.size() && body[at] != 0) ++at;
    at += 1;
  }
  // Catches both a description without its terminator and a frame with no image bytes after it.
  if (at >= body.size()) return std::nullopt;
  return body.subspan(at);
}

enum class Field {
  kNone,
  kTitle,
  kArtist,
  kAlbumArtist,
  kAlbum,
  kGenre,
  kTrack,
  kDisc,
  kYear,
  kOriginalYear,
  kLength,
  kPicture,
  kVersion2Picture
};

constexpr std::uint32_t idKey(const char (&id)[5]) {
  return std::uint32_t(std::uint8_t(id[0])) << 24 | std::uint32_t(std::uint8_t(id[1])) << 16 |
         std::uint32_t(std::uint8_t(id[2])) << 8 | std::uint8_t(id[3]);
}

// The field a frame fills, by its identifier as four bytes; a version 2.2 name has three
// and a NUL, which is also how some taggers write those names into later versions.
Field fieldOf(std::uint32_t key) {
  switch (key) {
    case idKey("TIT2"):
    case idKey("TT2\0"):
      return Field::kTitle;
    case idKey("TPE1"):
    case idKey("TP1\0"):
      return Field::kArtist;
    case idKey("TPE2"):
    case idKey("TP2\0"):
      return Field::kAlbumArtist;
    case idKey("TALB"):
    case idKey("TAL\0"):
      return Field::kAlbum;
    case idKey("TCON"):
    case idKey("TCO\0"):
      return Field::kGenre;
    case idKey("TRCK"):
    case idKey("TRK\0"):
      return Field::kTrack;
    case idKey("TPOS"):
    case idKey("TPA\0"):
      return Field::kDisc;
    case idKey("TYER"):
    case idKey("TYE\0"):
    case idKey("TDRC"):
      return Field::kYear;
    case idKey("TDOR"):
    case idKey("TORY"):
    case idKey("TOR\0"):
      return Field::kOriginalYear;
    case idKey("TLEN"):
    case idKey("TLE\0"):
      return Field::kLength;
    case idKey("APIC"):
      return Field::kPicture;
    case idKey("PIC\0"):
      return Field::kVersion2Picture;
    default:
      return Field::kNone;
  }
}

// What one tag's frames gave, beyond the fields they fill directly.
struct TagReading {
  ProbedTags& tags;
  // The original release's year counts only when the tag has no recording date.
  std::optional<int> originalYear;
};

// Frames whose field is settled by an earlier frame need no decoding (nor de-unsynchronising).
bool isSettled(Field field, const TagReading& reading) {
  const ProbedTags& tags = reading.tags;
  switch (field) {
    case Field::kTitle:
      return tags.title.has_value();
    case Field::kArtist:
      return tags.artist.has_value();
    case Field::kAlbumArtist:
      return tags.albumArtist.has_value();
    case Field::kAlbum:
      return tags.album.has_value();
    case Field::kGenre:
      return tags.genre.has_value();
    case Field::kYear:
      return tags.year.has_value();
    case Field::kOriginalYear:
      return tags.year.has_value() || reading.originalYear.has_value();
    case Field::kPicture:
    case Field::kVersion2Picture:
      return tags.picture.has_value();
    case Field::kNone:
      return true;
    default:
      return false;  // the later frame replaces the earlier one
  }
}

int numberOrZero(ByteView body) {
  const auto number = firstNumber(body);
  // A run too long for a track number is not one.
  return number && *number <= std::numeric_limits<int>::max() ? static_cast<int>(*number) : 0;
}

// `storage` holds the bytes `body` points into when they are a rebuilt copy, else null.
void useFrame(Field field, ByteView body, const SharedBytes& storage, TagReading& reading) {
  ProbedTags& tags = reading.tags;
  switch (field) {
    case Field::kTitle:
      tags.title = textFrame(body);
      break;
    case Field::kArtist:
      tags.artist = textFrame(body);
      break;
    case Field::kAlbumArtist:
      tags.albumArtist = textFrame(body);
      break;
    case Field::kAlbum:
      tags.album = textFrame(body);
      break;
    case Field::kGenre:
      if (const auto text = textFrame(body)) tags.genre = genreName(*text);
      break;
    case Field::kTrack:
      tags.trackNumber = numberOrZero(body);
      break;
    case Field::kDisc:
      tags.discNumber = numberOrZero(body);
      break;
    case Field::kYear:
      tags.year = plausibleYear(firstNumber(body));
      break;
    case Field::kOriginalYear:
      reading.originalYear = plausibleYear(firstNumber(body));
      break;
    case Field::kLength:
      if (const auto text = textFrame(body)) {
        const auto length = wholeInteger(*text);
        if (length && *length > 0) {
          tags.durationMs = *length;
          tags.durationFromTag = true;
        }
      }
      break;
    case Field::kPicture:
    case Field::kVersion2Picture:
      if (const auto data = pictureData(body, field == Field::kPicture))
        tags.picture = storage ? PictureBytes(storage, *data) : PictureBytes(*data);
      break;
    case Field::kNone:
      break;
  }
}

bool isIdCharacter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where the frames of one tag lie: `tag` holds them up to `end` (the end of the bytes in
// hand), `framesEnd` is where the tag says they end.
struct FrameArea {
  ByteView tag;
  std::size_t end;
  std::size_t framesEnd;

  // An identifier starts at `at`: four capitals or digits, or three and a NUL.
  bool idAt(std::size_t at) const {
    return fits(end, at, 4) && isIdCharacter(tag[at]) && isIdCharacter(tag[at + 1]) &&
           isIdCharacter(tag[at + 2]) && (isIdCharacter(tag[at + 3]) || tag[at + 3] == 0);
  }
  // What is at `at` is where a frame may end: the end of the frames, padding or another
  // frame; a place past the bytes in hand cannot be told and passes.
  bool mayFollowFrame(std::size_t at) const {
    if (at == framesEnd || (at >= end && at <= framesEnd)) return true;
    if (at > framesEnd) return false;
    return tag[at] == 0 || !fits(end, at, 4) || idAt(at);
  }
  // The same, but only what the bytes in hand show.
  bool followsFrame(std::size_t at) const {
    return at == framesEnd || (at < end && at < framesEnd && (tag[at] == 0 || idAt(at)));
  }
};

// A version 2.4 frame size. The standard writes it synchsafe, but some taggers wrote a plain
// number, as in version 2.3: a size with a top bit set can only be plain, and where the
// synchsafe reading lands on something no frame may be followed by while the plain one
// lands on a frame, padding or the end of the tag, the plain one is meant.
std::uint64_t version4FrameSize(const FrameArea& area, std::size_t sizeAt, std::size_t bodyAt) {
  const std::uint32_t synchsafe = synchsafe32(area.tag, sizeAt);
  const std::uint32_t plain = bigEndian32(area.tag, sizeAt);
  if (synchsafe == plain) return synchsafe;
  if ((plain & 0x80808080u) != 0) return plain;
  if (!area.mayFollowFrame(bodyAt + synchsafe) && area.followsFrame(bodyAt + plain)) return plain;
  return synchsafe;
}

}  // namespace

void parseId3Tag(ByteView bytes, std::size_t tagSize, ProbedTags& tags) {
  const std::uint8_t version = bytes[3];
  const std::uint8_t flags = bytes[5];
  const std::size_t footer = version == 4 && (flags & 0x10) ? 10 : 0;
  FrameArea area{bytes, std::min(tagSize, bytes.size()), tagSize - footer};
  area.end = std::min(area.end, area.framesEnd);
  if (bytes.size() < tagSize) tags.incomplete = true;

  SharedBytes tagStorage;
  if (version < 4 && (flags & 0x80)) {
    auto rebuilt = std::make_shared<std::vector<std::uint8_t>>();
    rebuilt->reserve(area.end);
    rebuilt->assign(bytes.begin(), bytes.begin() + 10);
    removeUnsynchronisation(bytes.subspan(10, area.end - 10), *rebuilt);
    area.tag = *rebuilt;
    // Whole, the frames end where the rebuilt bytes do; cut, no one knows where yet.
    if (!tags.incomplete) area.framesEnd = rebuilt->size();
    area.end = rebuilt->size();
    tagStorage = std::move(rebuilt);
  }
  const ByteView tag = area.tag;

  std::uint64_t at = 10;
  if ((flags & 0x40) && version >= 3) {
    // A tag cut short inside its extended header is already marked incomplete; with no size
    // to skip there are no frames to read.
    if (!fits(area.end, 10, 4)) return;
    at = version == 3 ? 14 + std::uint64_t{bigEndian32(tag, 10)} : 10 + synchsafe32(tag, 10);
    // Some taggers set the flag but wrote no extended header: its "size" is then the
    // first frame's identifier, which sends the frames past the end of the tag.
    if ((at > area.framesEnd || !area.mayFollowFrame(static_cast<std::size_t>(at))) &&
        area.idAt(10))
      at = 10;
  }

  TagReading reading{tags, std::nullopt};
  const std::size_t headerSize = version == 2 ? 6 : 10;
  while (fits(area.end, at, headerSize)) {
    const std::size_t pos = static_cast<std::size_t>(at);
    if (tag[pos] == 0) break;  // padding
    const std::uint32_t key = version == 2 ? bigEndian24(tag, pos) << 8 : bigEndian32(tag, pos);
    const std::size_t bodyAt = pos + headerSize;
    const std::uint64_t size = version == 2   ? bigEndian24(tag, pos + 3)
                               : version == 4 ? version4FrameSize(area, pos + 4, bodyAt)
                                              : bigEndian32(tag, pos + 4);
    if (size == 0) break;
    // A frame that overruns a tag held whole is damage, not truncation: fetching more bytes
    // would not help, so it does not count as incomplete (a cut tag already is).
    if (!fits(area.end, bodyAt, size)) break;
    ByteView body = tag.subspan(bodyAt, static_cast<std::size_t>(size));
    at = bodyAt + size;

    const Field field = fieldOf(key);
    if (isSettled(field, reading)) continue;
    if (version != 4) {
      useFrame(field, body, tagStorage, reading);
      continue;
    }
    const std::uint8_t formatFlags = tag[pos + 9];
    if (formatFlags & 0x0C) continue;  // compressed or encrypted
    if ((formatFlags & 0x01) && body.size() > 3) body = body.subspan(4);
    if (formatFlags & 0x02) {
      auto rebuilt = std::make_shared<std::vector<std::uint8_t>>();
      rebuilt->reserve(body.size());
      removeUnsynchronisation(body, *rebuilt);
      body = *rebuilt;
      useFrame(field, body, SharedBytes(std::move(rebuilt)), reading);
    } else {
      useFrame(field, body, tagStorage, reading);
    }
  }
  if (!tags.year) tags.year = reading.originalYear;
}

}  // namespace hv::probe

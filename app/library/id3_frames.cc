// The ID3v2.2/2.3/2.4 tag: frame walking and the frames the prober uses.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "app/library/tag_probe_internal.h"

namespace hv::probe {
namespace {

// clang-format off
constexpr std::array<std::string_view, 80> kGenreNames = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco",
    "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B",
    "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",
    "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid",
    "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Alternative Rock", "Bass", "Soul", "Punk", "Space",
    "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
};
// clang-format on

enum class Encoding : std::uint8_t { kLatin1 = 0, kUtf16 = 1, kUtf16BigEndian = 2, kUtf8 = 3 };

// The first byte names the encoding and the rest is text. A byte outside the known encodings is
// read as Latin-1.
std::optional<std::string> textFrame(ByteView body) {
  if (body.empty()) return std::nullopt;
  const auto encoding = static_cast<Encoding>(body[0]);
  ByteView text = body.subspan(1);
  std::string decoded;
  if (encoding == Encoding::kUtf16 || encoding == Encoding::kUtf16BigEndian) {
    bool bigEndian = encoding == Encoding::kUtf16BigEndian;
    const bool markBigEndian = text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF;
    const bool markLittleEndian = text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE;
    // A byte order mark overrides the declared order and is dropped so that it does not become a
    // character. Without one, kUtf16 is read as little-endian.
    if (markBigEndian || markLittleEndian) {
      bigEndian = markBigEndian;
      text = text.subspan(2);
    }
    decoded = utf16Text(text, bigEndian);
  } else if (encoding == Encoding::kUtf8) {
    decoded = utf8Text(text);
  } else {
    decoded = latin1Text(text);
  }
  // Text ends at the first NUL, so of several NUL-separated values only the first is kept. Without
  // a NUL, `find` gives npos and the whole text stays.
  const std::string_view kept = trimmed(std::string_view(decoded).substr(0, decoded.find('\0')));
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// "(17)", "(17)Hard", "17", or a name as it is.
std::optional<std::string> genreName(const std::string& text) {
  // For "(17)Hard", `close` is 3, the number is 17 and the rest is "Hard", which wins over the
  // table. For "(17)" the rest is empty and entry 17, "Rock", is used.
  std::optional<std::int64_t> number;
  std::string_view rest;
  const auto close = text.find(')');
  if (text.size() > 2 && text.front() == '(' && close != std::string::npos && close > 1 &&
      std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(close),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    number = wholeInteger(std::string_view(text).substr(1, close - 1));
    rest = trimmed(std::string_view(text).substr(close + 1));
  } else {
    number = wholeInteger(text);
  }
  if (!number) return text;
  if (!rest.empty()) return std::string(rest);
  // The table covers 0 to 79. A number outside it gives no genre, so a bare number is not shown as
  // a name.
  if (*number >= 0 && *number < static_cast<std::int64_t>(kGenreNames.size()))
    return std::string(kGenreNames[static_cast<std::size_t>(*number)]);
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
  kLength,
  kPicture
};

// The field a frame fills, by its identifier (version 2 identifiers have three characters).
Field fieldOf(ByteView id) {
  struct Entry {
    std::string_view id;
    Field field;
  };
  static constexpr Entry kFrames[] = {
      {"TIT2", Field::kTitle},   {"TT2", Field::kTitle},        {"TPE1", Field::kArtist},
      {"TP1", Field::kArtist},   {"TPE2", Field::kAlbumArtist}, {"TP2", Field::kAlbumArtist},
      {"TALB", Field::kAlbum},   {"TAL", Field::kAlbum},        {"TCON", Field::kGenre},
      {"TCO", Field::kGenre},    {"TRCK", Field::kTrack},       {"TRK", Field::kTrack},
      {"TPOS", Field::kDisc},    {"TPA", Field::kDisc},         {"TYER", Field::kYear},
      {"TYE", Field::kYear},     {"TDRC", Field::kYear},        {"TDOR", Field::kYear},
      {"TORY", Field::kYear},    {"TLEN", Field::kLength},      {"TLE", Field::kLength},
      {"APIC", Field::kPicture}, {"PIC", Field::kPicture},
  };
  const std::string_view name(reinterpret_cast<const char*>(id.data()), id.size());
  for (const Entry& entry : kFrames)
    if (entry.id == name) return entry.field;
  return Field::kNone;
}

// Frames whose field is settled by an earlier frame need no decoding (nor de-unsynchronising).
bool isSettled(Field field, const ProbedTags& tags) {
  // A text frame that decodes to nothing leaves its field without a value, so a later frame can
  // still fill it. Values already in `tags` on entry count as settled too.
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
    case Field::kPicture:
      return tags.picture.has_value();
    // Unknown frames count as settled, which makes the frame loop skip them.
    case Field::kNone:
      return true;
    default:
      return false;  // the later frame replaces the earlier one
  }
}

int numberOrZero(const std::optional<std::string>& text) {
  if (!text) return 0;
  const auto number = firstDigitRun(*text);
  // A run too long for a track number is not one.
  return number && *number <= std::numeric_limits<int>::max() ? static_cast<int>(*number) : 0;
}

// `storage` holds the bytes `body` points into when they are a rebuilt copy, else null.
void useFrame(Field field, bool isVersion2, ByteView body, const SharedBytes& storage,
              ProbedTags& tags) {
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
      tags.trackNumber = numberOrZero(textFrame(body));
      break;
    case Field::kDisc:
      tags.discNumber = numberOrZero(textFrame(body));
      break;
    case Field::kYear:
      if (const auto text = textFrame(body)) tags.year = plausibleYear(*text);
      break;
    case Field::kLength:
      if (const auto text = textFrame(body)) {
        const auto length = wholeInteger(*text);
        // A zero or negative length is ignored and leaves any earlier duration in place.
        if (length && *length > 0) tags.durationMs = *length;
      }
      break;
    case Field::kPicture:
      // The image data is a view into `body`. When that is a rebuilt copy, its owner is handed
      // over with the view, because the copy would otherwise be freed once parsing ends.
      if (const auto data = pictureData(body, !isVersion2))
        tags.picture = storage ? PictureBytes(storage, *data) : PictureBytes(*data);
      break;
    case Field::kNone:
      break;
  }
}

}  // namespace

// The caller must pass at least the ten header bytes, with `tagSize` counting them too: the header
// is indexed directly, and `end - 10` relies on it. `version` is the major number, so 2 means
// ID3v2.2.
void parseId3Tag(ByteView bytes, std::size_t tagSize, ProbedTags& tags) {
  const std::uint8_t version = bytes[3];
  const std::uint8_t flags = bytes[5];
  std::size_t end = std::min(tagSize, bytes.size());
  if (bytes.size() < tagSize) tags.incomplete = true;

  ByteView tag = bytes;
  SharedBytes tagStorage;
  // Before version 4, unsynchronisation covers the whole tag, so it is undone before any frame
  // size is used. The header is copied unchanged so that frame offsets still start at 10. Version
  // 4 marks it frame by frame, which the loop below handles.
  if (version < 4 && (flags & 0x80)) {
    auto rebuilt = std::make_shared<std::vector<std::uint8_t>>();
    rebuilt->reserve(end);
    rebuilt->assign(bytes.begin(), bytes.begin() + 10);
    removeUnsynchronisation(bytes.subspan(10, end - 10), *rebuilt);
    tag = *rebuilt;
    end = rebuilt->size();
    // The move comes last because `tag` and `end` are taken from the vector first. It transfers
    // only the pointer, so the bytes `tag` views stay where they are.
    tagStorage = std::move(rebuilt);
  }

  std::uint64_t at = 10;
  if ((flags & 0x40) && version >= 3) {
    // A tag cut short inside its extended header is already marked incomplete; with no size
    // to skip there are no frames to read.
    if (!fits(end, 10, 4)) return;
    // A version 3 size leaves out its own four bytes, while a version 4 size includes them: a
    // stored 6 puts the first frame at 20 or at 16. The 64-bit sum keeps a huge size from
    // wrapping, so the loop's bounds check stops it.
    at = version == 3 ? 14 + std::uint64_t{bigEndian32(tag, 10)} : 10 + synchsafe32(tag, 10);
  }

  // Three identifier and three size bytes in version 2; later four of each, plus two flag bytes.
  const std::size_t headerSize = version == 2 ? 6 : 10;
  while (fits(end, at, headerSize)) {
    const std::size_t pos = static_cast<std::size_t>(at);
    if (tag[pos] == 0) break;  // padding
    const ByteView id = tag.subspan(pos, version == 2 ? 3 : 4);
    // Version 4 sizes carry seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257 there, but 513
    // in version 3.
    const std::uint32_t size = version == 2   ? bigEndian24(tag, pos + 3)
                               : version == 4 ? synchsafe32(tag, pos + 4)
                                              : bigEndian32(tag, pos + 4);
    if (size == 0) break;
    const std::size_t bodyAt = pos + headerSize;
    // A frame that overruns a tag held whole is damage, not truncation: fetching more bytes
    // would not help, so it does not count as incomplete (a cut tag already is).
    if (!fits(end, bodyAt, size)) break;
    ByteView body = tag.subspan(bodyAt, size);
    // Advanced before the frame is examined, so each `continue` below moves on to the next frame.
    at = bodyAt + size;

    const Field field = fieldOf(id);
    if (isSettled(field, tags)) continue;
    if (version != 4) {
      useFrame(field, version == 2, body, tagStorage, tags);
      continue;
    }
    // The second flag byte describes how the body is stored; the first is not consulted.
    const std::uint8_t formatFlags = tag[pos + 9];
    if (formatFlags & 0x0C) continue;  // compressed or encrypted
    // This flag announces a four-byte data length ahead of the content, which must not be decoded
    // as part of it.
    if ((formatFlags & 0x01) && body.size() > 3) body = body.subspan(4);
    if (formatFlags & 0x02) {
      auto rebuilt = std::make_shared<std::vector<std::uint8_t>>();
      rebuilt->reserve(body.size());
      removeUnsynchronisation(body, *rebuilt);
      body = *rebuilt;
      // `body` now views the rebuilt bytes, so their ownership travels with the call. A picture
      // can keep them; for other fields they are freed when the call returns.
      useFrame(field, false, body, SharedBytes(std::move(rebuilt)), tags);
    } else {
      useFrame(field, false, body, tagStorage, tags);
    }
  }
}

}  // namespace hv::probe

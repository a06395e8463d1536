// FLAC metadata: stream information, Vorbis comments and the first picture.
#include <algorithm>
#include <cstring>
#include <limits>

#include "app/library/tag_probe_internal.h"

namespace hv::probe {
namespace {

enum BlockType : std::uint8_t { kStreamInfo = 0, kVorbisComment = 4, kPicture = 6 };

void useStreamInfo(ByteView block, ProbedTags& tags) {
  if (block.size() < 18) return;
  const std::uint32_t sampleRate = bigEndian24(block, 10) >> 4;
  const std::uint64_t samples = std::uint64_t{block[13] & 0x0Fu} << 32 | bigEndian32(block, 14);
  if (sampleRate > 0 && samples > 0)
    tags.durationMs = static_cast<std::int64_t>(samples * 1000 / sampleRate);
}

enum class CommentField {
  kNone,
  kTitle,
  kArtist,
  kAlbumArtist,
  kAlbum,
  kGenre,
  kTrack,
  kDisc,
  kYear
};

// The field a comment fills, by its name, whose letters may be of either case.
CommentField commentField(ByteView name) {
  struct Entry {
    std::string_view name;
    CommentField field;
  };
  static constexpr Entry kNames[] = {
      {"TITLE", CommentField::kTitle},
      {"ARTIST", CommentField::kArtist},
      {"ALBUMARTIST", CommentField::kAlbumArtist},
      {"ALBUM ARTIST", CommentField::kAlbumArtist},
      {"ALBUM", CommentField::kAlbum},
      {"GENRE", CommentField::kGenre},
      {"TRACKNUMBER", CommentField::kTrack},
      {"DISCNUMBER", CommentField::kDisc},
      {"DATE", CommentField::kYear},
      {"YEAR", CommentField::kYear},
  };
  for (const Entry& entry : kNames) {
    if (entry.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      const std::uint8_t c = name[i];
      same = (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) == static_cast<std::uint8_t>(entry.name[i]);
    }
    if (same) return entry.field;
  }
  return CommentField::kNone;
}

// One comment, "NAME=value" in UTF-8; only the values of wanted names are decoded.
void useComment(ByteView comment, ProbedTags& tags) {
  const auto* equals =
      static_cast<const std::uint8_t*>(std::memchr(comment.data(), '=', comment.size()));
  if (equals == nullptr || equals == comment.data()) return;
  const auto nameLength = static_cast<std::size_t>(equals - comment.data());
  const CommentField field = commentField(comment.first(nameLength));
  if (field == CommentField::kNone) return;
  if (field == CommentField::kYear && tags.year) return;
  const std::string decoded = utf8Text(comment.subspan(nameLength + 1));
  const std::string_view value = trimmed(decoded);
  if (value.empty()) return;

  const auto setFirst = [&](std::optional<std::string>& target) {
    if (!target) target = std::string(value);
  };
  const auto number = [&] {
    const auto run = firstDigitRun(value);
    return run && *run <= std::numeric_limits<int>::max() ? static_cast<int>(*run) : 0;
  };
  switch (field) {
    case CommentField::kTitle:
      setFirst(tags.title);
      break;
    case CommentField::kArtist:
      setFirst(tags.artist);
      break;
    case CommentField::kAlbumArtist:
      setFirst(tags.albumArtist);
      break;
    case CommentField::kAlbum:
      setFirst(tags.album);
      break;
    case CommentField::kGenre:
      setFirst(tags.genre);
      break;
    case CommentField::kTrack:
      tags.trackNumber = number();
      break;
    case CommentField::kDisc:
      tags.discNumber = number();
      break;
    case CommentField::kYear:
      tags.year = plausibleYear(value);
      break;
    case CommentField::kNone:
      break;
  }
}

// Lengths here are little-endian, unlike the rest of FLAC.
void useVorbisComments(ByteView block, ProbedTags& tags) {
  if (!fits(block.size(), 0, 4)) return;
  std::uint64_t at = 4 + std::uint64_t{littleEndian32(block, 0)};
  if (!fits(block.size(), at, 4)) return;
  const std::uint32_t count = littleEndian32(block, at);
  at += 4;
  for (std::uint32_t i = 0; i < count && fits(block.size(), at, 4); ++i) {
    const std::uint32_t length = littleEndian32(block, at);
    at += 4;
    if (!fits(block.size(), at, length)) return;
    useComment(block.subspan(at, length), tags);
    at += length;
  }
}

std::optional<ByteView> pictureData(ByteView block) {
  std::uint64_t at = 4;                   // picture type
  for (int text = 0; text < 2; ++text) {  // MIME type, description
    if (!fits(block.size(), at, 4)) return std::nullopt;
    at += 4 + std::uint64_t{bigEndian32(block, at)};
  }
  at += 16;  // width, height, colour depth, colour count
  if (!fits(block.size(), at, 4)) return std::nullopt;
  const std::uint32_t length = bigEndian32(block, at);
  at += 4;
  // An empty picture is no picture: it would hide a real one in a later block.
  if (length == 0 || !fits(block.size(), at, length)) return std::nullopt;
  return block.subspan(at, length);
}

}  // namespace

ProbedTags probeFlac(ByteView bytes) {
  ProbedTags tags;
  std::size_t at = 4;
  while (fits(bytes.size(), at, 4)) {
    const bool last = bytes[at] & 0x80;
    const std::uint8_t type = bytes[at] & 0x7F;
    const std::uint32_t length = bigEndian24(bytes, at + 1);
    at += 4;
    if (!fits(bytes.size(), at, length)) {
      tags.incomplete = true;
      break;
    }
    const ByteView block = bytes.subspan(at, length);
    at += length;
    if (type == kStreamInfo) {
      useStreamInfo(block, tags);
    } else if (type == kVorbisComment) {
      useVorbisComments(block, tags);
    } else if (type == kPicture && !tags.picture) {
      if (const auto data = pictureData(block)) tags.picture = PictureBytes(*data);
    }
    if (last) break;
  }
  return tags;
}

}  // namespace hv::probe

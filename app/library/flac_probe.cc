// FLAC metadata: stream information, Vorbis comments and the first picture.
#include <algorithm>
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

void useComment(std::string_view comment, ProbedTags& tags) {
  const auto equals = comment.find('=');
  if (equals == std::string_view::npos || equals == 0) return;
  std::string name(comment.substr(0, equals));
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  const std::string_view value = trimmed(comment.substr(equals + 1));
  if (value.empty()) return;

  const auto setFirst = [&](std::optional<std::string>& field) {
    if (!field) field = std::string(value);
  };
  const auto number = [&] {
    const auto run = firstDigitRun(value);
    return run && *run <= std::numeric_limits<int>::max() ? static_cast<int>(*run) : 0;
  };
  if (name == "TITLE") {
    setFirst(tags.title);
  } else if (name == "ARTIST") {
    setFirst(tags.artist);
  } else if (name == "ALBUMARTIST" || name == "ALBUM ARTIST") {
    setFirst(tags.albumArtist);
  } else if (name == "ALBUM") {
    setFirst(tags.album);
  } else if (name == "GENRE") {
    setFirst(tags.genre);
  } else if (name == "TRACKNUMBER") {
    tags.trackNumber = number();
  } else if (name == "DISCNUMBER") {
    tags.discNumber = number();
  } else if ((name == "DATE" || name == "YEAR") && !tags.year) {
    tags.year = plausibleYear(value);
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
    useComment(utf8Text(block.subspan(at, length)), tags);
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

// Pieces the tag prober's parsers share; not for use outside app/library/tag_probe*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/library/tag_probe.h"

namespace hv::probe {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Readers of fixed-width numbers; the caller has checked that the bytes are there.
inline std::uint32_t bigEndian24(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
}
inline std::uint32_t bigEndian32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | bigEndian24(bytes, at + 1);
}
inline std::uint32_t littleEndian32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at + 3]} << 24 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 1]} << 8 | bytes[at];
}
inline std::uint32_t synchsafe32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at] & 0x7Fu} << 21 | std::uint32_t{bytes[at + 1] & 0x7Fu} << 14 |
         std::uint32_t{bytes[at + 2] & 0x7Fu} << 7 | (bytes[at + 3] & 0x7Fu);
}
/// True when `count` bytes from `at` lie inside `size` bytes; safe against overflow.
inline bool fits(std::size_t size, std::size_t at, std::uint64_t count) {
  return at <= size && count <= size - at;
}

/// Appends `bytes` to `out` with every 0x00 that follows a 0xFF dropped.
void removeUnsynchronisation(ByteView bytes, std::vector<std::uint8_t>& out);

// Text decoders: each gives valid UTF-8, with malformed input replaced by U+FFFD rather than
// rejected.
std::string latin1Text(ByteView bytes);
std::string utf8Text(ByteView bytes);
/// Pairs of bytes; a trailing odd byte is ignored, unpaired surrogates become U+FFFD.
std::string utf16Text(ByteView bytes, bool bigEndian);

/// `text` without leading and trailing Unicode white space.
std::string_view trimmed(std::string_view text);
/// The first run of ASCII digits in `text`; none when there is none or it does not fit.
std::optional<std::int64_t> firstDigitRun(std::string_view text);
/// `text` as a whole decimal integer with an optional sign; none otherwise or on overflow.
std::optional<std::int64_t> wholeInteger(std::string_view text);
/// A year kept by the prober: 1001 to 2999, of the first run of digits in `text`.
std::optional<int> plausibleYear(std::string_view text);
std::optional<int> plausibleYear(std::optional<std::int64_t> number);

/// The name of a genre of the ID3v1 list and its widely used extension (0 to 191).
std::optional<std::string_view> genreOfIndex(std::int64_t index);

/// Fills `tags` from the ID3v2 tag of `tagSize` bytes at the start of `bytes`. A length
/// frame's value is left in `durationMs`, marked `durationFromTag`.
void parseId3Tag(ByteView bytes, std::size_t tagSize, ProbedTags& tags);
/// The size of the ID3v2 tag whose header starts `bytes`, or 0. With `strict`, the header
/// must also have a known version and a synchsafe size, as a tag that follows another must:
/// its "ID3" could be chance.
std::size_t singleTagSize(ByteView bytes, bool strict);
/// The tags of a FLAC stream; `bytes` starts with "fLaC".
ProbedTags probeFlac(ByteView bytes);
/// The fields of the ID3v1 tag that `tail` starts with; none when it starts with no "TAG"
/// or is shorter than a tag.
std::optional<ProbedTags> parseId3v1(ByteView tail);

/// Sets every field of `tags` that is empty to the value `more` has, a length from the audio
/// replacing one the tag claims; `incomplete` is set when either is.
void fillMissing(ProbedTags& tags, const ProbedTags& more);

}  // namespace hv::probe

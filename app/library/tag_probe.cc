/*
 * Turns the first bytes of a file into tags, choosing the parser by the leading marker. Data that
 * is not FLAC is read as an ID3 tag, whose size then tells where the search for an MPEG frame
 * begins.
 */
#include "app/library/tag_probe.h"

#include <algorithm>
#include <new>

#include "app/library/tag_probe_internal.h"

namespace hv {

// `_storage` is declared before `_view`, so it is already set when the view is made from it.
PictureBytes::PictureBytes(std::vector<std::uint8_t> owned)
    : _storage(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))),
      _view(*_storage) {}

std::size_t id3TagSize(ByteView bytes) noexcept {
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  const bool hasFooter = bytes[3] == 4 && (bytes[5] & 0x10);
  // The stored size omits the header: 00 00 02 01 means 257, so 267 in all.
  return probe::synchsafe32(bytes, 6) + 10 + (hasFooter ? 10 : 0);
}

std::optional<ProbedTags> probeTags(ByteView bytes,
                                    std::optional<std::uint64_t> totalSize) noexcept {
  try {
    constexpr std::uint8_t kFlacMarker[] = {'f', 'L', 'a', 'C'};
    if (bytes.size() > 3 &&
        std::equal(std::begin(kFlacMarker), std::end(kFlacMarker), bytes.begin()))
      return probe::probeFlac(bytes);

    ProbedTags tags;
    const std::size_t tagSize = id3TagSize(bytes);
    if (tagSize > 0) probe::parseId3Tag(bytes, tagSize, tags);
    // A duration the tag supplied is kept.
    if (tags.durationMs == 0) tags.durationMs = mp3Duration(bytes, tagSize, totalSize).value_or(0);
    if (tagSize == 0 && tags.durationMs == 0) return std::nullopt;
    return tags;
  } catch (const std::bad_alloc&) {
    // Every read is checked, so running out of memory is the one failure left.
    return std::nullopt;
  }
}

}  // namespace hv

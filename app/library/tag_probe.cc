#include "app/library/tag_probe.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "app/library/tag_probe_internal.h"

namespace hv {

// `_storage` is declared before `_view`, so it is already set when the view is made from it.
PictureBytes::PictureBytes(std::vector<std::uint8_t> owned)
    : _storage(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))),
      _view(*_storage) {}

namespace probe {

std::size_t singleTagSize(ByteView bytes, bool strict) {
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  if (strict && (bytes[3] < 2 || bytes[3] > 4 || bytes[4] == 0xFF ||
                 ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) != 0))
    return 0;
  const bool hasFooter = bytes[3] == 4 && (bytes[5] & 0x10);
  return synchsafe32(bytes, 6) + 10 + (hasFooter ? 10 : 0);
}

void fillMissing(ProbedTags& tags, const ProbedTags& more) {
  for (auto field : {&ProbedTags::title, &ProbedTags::artist, &ProbedTags::albumArtist,
                     &ProbedTags::album, &ProbedTags::genre})
    if (!(tags.*field)) tags.*field = more.*field;
  if (tags.trackNumber == 0) tags.trackNumber = more.trackNumber;
  if (tags.discNumber == 0) tags.discNumber = more.discNumber;
  if (!tags.year) tags.year = more.year;
  if (more.durationMs > 0 &&
      (tags.durationMs == 0 || (tags.durationFromTag && !more.durationFromTag))) {
    tags.durationMs = more.durationMs;
    tags.durationFromTag = more.durationFromTag;
  }
  if (!tags.picture) tags.picture = more.picture;
  tags.incomplete = tags.incomplete || more.incomplete;
}

}  // namespace probe

namespace {

bool startsWithFlac(ByteView bytes, std::size_t at) {
  constexpr std::uint8_t kFlacMarker[] = {'f', 'L', 'a', 'C'};
  return probe::fits(bytes.size(), at, 4) &&
         std::equal(std::begin(kFlacMarker), std::end(kFlacMarker), bytes.begin() + at);
}

std::optional<ProbedTags> probeStart(ByteView bytes, std::optional<std::uint64_t> totalSize) {
  if (bytes.size() > 3 && startsWithFlac(bytes, 0)) return probe::probeFlac(bytes);

  // Every ID3v2 tag of a chain; a tagger that added its own tag before an old one leaves
  // two, the first one's values being the newer.
  ProbedTags tags;
  std::size_t tagEnd = 0;
  for (std::size_t size = probe::singleTagSize(bytes, false); size > 0;
       size = probe::singleTagSize(bytes.subspan(tagEnd), true)) {
    const ByteView tag = bytes.subspan(tagEnd);
    if (tagEnd == 0) {
      probe::parseId3Tag(tag, size, tags);
    } else {
      ProbedTags more;
      probe::parseId3Tag(tag, size, more);
      probe::fillMissing(tags, more);
    }
    tagEnd += size;
    if (tagEnd >= bytes.size()) break;
  }

  // A FLAC stream with an ID3v2 tag before it: its own comments come first.
  if (tagEnd > 0 && startsWithFlac(bytes, tagEnd)) {
    ProbedTags flac = probe::probeFlac(bytes.subspan(tagEnd));
    probe::fillMissing(flac, tags);
    return flac;
  }

  // The tag's claim to a length is the last resort: the audio's own headers, or its bit
  // rate and size, are what a player will play.
  if (tags.durationMs == 0 || tags.durationFromTag) {
    if (const auto ms = mp3Duration(bytes, tagEnd, totalSize)) {
      tags.durationMs = *ms;
      tags.durationFromTag = false;
    }
  }
  if (tagEnd == 0 && tags.durationMs == 0) return std::nullopt;
  return tags;
}

}  // namespace

std::size_t id3TagSize(ByteView bytes) noexcept {
  std::size_t total = probe::singleTagSize(bytes, false);
  if (total == 0) return 0;
  while (total < bytes.size()) {
    const std::size_t next = probe::singleTagSize(bytes.subspan(total), true);
    if (next == 0) break;
    total += next;
  }
  return total;
}

std::optional<ProbedTags> probeTags(ByteView bytes,
                                    std::optional<std::uint64_t> totalSize) noexcept {
  try {
    return probeStart(bytes, totalSize);
  } catch (const std::bad_alloc&) {
    // Every read is checked, so running out of memory is the one failure left.
    return std::nullopt;
  }
}

bool wantsEndTag(const std::optional<ProbedTags>& tags) noexcept {
  return !tags || !tags->title || !tags->artist || !tags->album;
}

std::size_t id3v1TagSize(ByteView tail) noexcept {
  if (tail.size() < kId3v1Size) return 0;
  const ByteView tag = tail.last(kId3v1Size);
  return tag[0] == 'T' && tag[1] == 'A' && tag[2] == 'G' ? kId3v1Size : 0;
}

std::optional<ProbedTags> probeWithEndTag(ByteView head, ByteView tail,
                                          std::optional<std::uint64_t> totalSize) noexcept {
  try {
    const std::optional<ProbedTags> endTag =
        id3v1TagSize(tail) > 0 ? probe::parseId3v1(tail.last(kId3v1Size)) : std::nullopt;
    if (!endTag) return probeStart(head, totalSize);
    // The audio ends where the tag begins.
    if (totalSize) totalSize = *totalSize > kId3v1Size ? *totalSize - kId3v1Size : 0;
    std::optional<ProbedTags> tags = probeStart(head, totalSize);
    if (!tags) return endTag;
    probe::fillMissing(*tags, *endTag);
    return tags;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace hv

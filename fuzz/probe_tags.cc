// The tag prober on arbitrary bytes: it never reads outside them, never throws, and whatever
// it returns keeps its promises (texts are trimmed, non-empty UTF-8; years are plausible; a
// borrowed picture lies inside the input).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/library/tag_probe.h"
#include "fuzz/fuzz_target.h"

namespace {

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

bool isCleanText(const std::optional<std::string>& text) {
  if (!text) return true;
  if (text->empty() || !isValidUtf8(*text)) return false;
  const auto edge = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  return !edge(text->front()) && !edge(text->back());
}

void check(const std::optional<hv::ProbedTags>& tags, hv::ByteView input) {
  if (!tags) return;
  for (const auto* text : {&tags->title, &tags->artist, &tags->albumArtist, &tags->album})
    if (!isCleanText(*text)) std::abort();
  // A FLAC genre is taken as it is; an ID3 one may be a genre name.
  if (!isCleanText(tags->genre)) std::abort();
  if (tags->year && (*tags->year < 1001 || *tags->year > 2999)) std::abort();
  if (tags->trackNumber < 0 || tags->discNumber < 0 || tags->durationMs < 0) std::abort();
  if (tags->picture) {
    const hv::ByteView picture = tags->picture->bytes();
    if (picture.empty()) std::abort();
    const bool inside = picture.data() >= input.data() &&
                        picture.data() + picture.size() <= input.data() + input.size();
    if (!tags->picture->ownsBytes() && !inside) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hv::ByteView input(data, size);
  check(hv::probeTags(input), input);
  check(hv::probeTags(input, size + 1'000'000), input);
  // The input as a whole file: its last bytes are also where an ID3v1 tag would be.
  const hv::ByteView tail = input.last(std::min(size, hv::kId3v1Size));
  const auto whole = hv::probeWithEndTag(input, tail, size);
  check(whole, input);
  if (hv::wantsEndTag(hv::probeTags(input, size)) && hv::id3v1TagSize(tail) == 0 &&
      whole.has_value() != hv::probeTags(input, size).has_value())
    std::abort();
  // Tags back to back: each one at least a header, and none larger than a header can say.
  const std::size_t tagSize = hv::id3TagSize(input);
  if (tagSize > 0 && (tagSize < 10 || tagSize > size + 0x0FFFFFFF + 20)) std::abort();
  if (size > 0) (void)hv::mp3Duration(input, data[0], size);
  return 0;
}

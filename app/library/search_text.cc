#include "app/library/search_text.h"

#include <string.h>

#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

namespace hv {
namespace {

// The first place `part` (not empty) is in the `size` bytes at `text`, or null. Sixteen
// places at a time are tried at once on their first and last byte, and only the places
// where both match are compared whole: several times the speed of memmem on names.
const char* find(const char* text, std::size_t size, std::string_view part) {
  const std::size_t length = part.size();
  if (length > size) return nullptr;
  if (length == 1) return static_cast<const char*>(memchr(text, part[0], size));
  const std::size_t last = size - length;  // the last place a match can start
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(part.front());
  const __m128i final = _mm_set1_epi8(part.back());
  // Sixteen places from `at` read up to byte at + 15 + length - 1, within the text.
  for (; at + 15 <= last; at += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + length - 1));
    auto both = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, final))));
    while (both != 0) {
      const auto offset = static_cast<std::size_t>(__builtin_ctz(both));
      if (memcmp(text + at + offset + 1, part.data() + 1, length - 2) == 0)
        return text + at + offset;
      both &= both - 1;
    }
  }
#endif
  const void* hit = memmem(text + at, size - at, part.data(), length);
  return static_cast<const char*>(hit);
}

}  // namespace

void SearchText::reserve(std::size_t entries, std::size_t bytes) {
  _ends.reserve(entries);
  _text.reserve(bytes + entries);
}

void SearchText::add(std::string_view text) {
  if (_text.size() + text.size() + 1 > UINT32_MAX)
    throw std::length_error("search texts over 4 GB");
  _text.append(text);
  _ends.push_back(static_cast<std::uint32_t>(_text.size()));
  _text.push_back('\0');
}

// The entry at or after `entry` holding `part` at or after byte `from`; its number is left
// in `entry` (size() when there is none), and the match's position is returned.
std::size_t SearchText::firstHolding(std::string_view part, std::size_t from,
                                     std::size_t& entry) const {
  const char* hit =
      part.empty() ? _text.data() + from : find(_text.data() + from, _text.size() - from, part);
  if (!hit) {
    entry = size();
    return _text.size();
  }
  const auto at = static_cast<std::size_t>(hit - _text.data());
  // Matches come in order: the next one is most often a few entries on, but a rare part
  // leaves thousands between two, which a halving search crosses in a few steps.
  constexpr std::size_t kSteps = 8;
  for (std::size_t step = 0; step < kSteps; ++step, ++entry)
    if (_ends[entry] >= at) return at;
  entry = static_cast<std::size_t>(
      std::lower_bound(_ends.begin() + static_cast<long>(entry), _ends.end(), at) - _ends.begin());
  return at;
}

}  // namespace hv

#include "app/library/search_text.h"

#include <string.h>

#include <stdexcept>

namespace hv {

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
  const void* hit = memmem(_text.data() + from, _text.size() - from, part.data(), part.size());
  if (!hit) {
    entry = size();
    return _text.size();
  }
  const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - _text.data());
  // Matches come in order, so walking forward costs one step per entry over a whole search.
  while (_ends[entry] < at) ++entry;
  return at;
}

}  // namespace hv

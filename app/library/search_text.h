// Texts searched for a part, such as the lower-cased titles of every song.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

/// Numbered texts kept in one buffer, so that finding which of them hold a part is one
/// pass of memmem over contiguous memory instead of one search per string. Immutable once
/// filled; safe to read from any thread.
class SearchText {
 public:
  void reserve(std::size_t entries, std::size_t bytes);
  /// Adds the next entry, numbered from 0 in the order of adding.
  void add(std::string_view text);
  std::size_t size() const { return _ends.size(); }

  /// Calls `found(i)` once for every entry `i` holding `part`, in increasing `i`; every
  /// entry holds an empty part.
  template <class Found>
  void forEachHolding(std::string_view part, Found&& found) const;

 private:
  std::size_t firstHolding(std::string_view part, std::size_t from, std::size_t& entry) const;
  std::string_view entry(std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : _ends[i - 1] + 1;
    return std::string_view(_text).substr(start, _ends[i] - start);
  }

  // The entries, each followed by a NUL; a part without NUL cannot match across two.
  std::string _text;
  // Where each entry's closing NUL is.
  std::vector<std::uint32_t> _ends;
};

template <class Found>
void SearchText::forEachHolding(std::string_view part, Found&& found) const {
  if (part.find('\0') != std::string_view::npos) {
    // Rare: a part that could span two entries is matched entry by entry.
    for (std::size_t i = 0; i < size(); ++i)
      if (entry(i).find(part) != std::string_view::npos) found(i);
    return;
  }
  std::size_t entryIndex = 0;
  for (std::size_t from = 0; entryIndex < size();) {
    from = firstHolding(part, from, entryIndex);
    if (entryIndex >= size()) return;
    found(entryIndex);
    from = _ends[entryIndex] + 1;
    ++entryIndex;
  }
}

}  // namespace hv

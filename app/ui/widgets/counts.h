// Counts as every screen writes them: "1 song", "2 songs", "0 songs".
#pragma once

#include <cstddef>
#include <string>

namespace hv {

/// `count` followed by `one` when it is exactly 1, else by `many`.
std::string countText(std::size_t count, const std::string& one, const std::string& many);
/// "1 song", "{n} songs".
std::string songCount(std::size_t count);
/// "1 album", "{n} albums".
std::string albumCount(std::size_t count);

}  // namespace hv

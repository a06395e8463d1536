// How many clients a server may hold at once with the descriptors this process has.
#pragma once

#include <cstddef>

namespace hv::http {

/// As many connections as the process can hold with descriptors to spare, at most `wanted`
/// and at least one.
std::size_t connectionsWithinDescriptors(std::size_t wanted);

}  // namespace hv::http

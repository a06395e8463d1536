// Gzip for the library pages the computer sends: compressed there, unpacked here.
#pragma once

#include <cstddef>
#include <stdexcept>

#include "app/async/byte_stream.h"

namespace hv::link {

/// Data that is not gzip, is cut short, or unpacks to more than allowed.
class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes gzip(const Bytes& data);
/// Unpacks `data`; raises `GzipError` when it is damaged or unpacks past `limit` bytes (a
/// small page that would fill the memory is refused, not unpacked).
Bytes gunzip(const Bytes& data, std::size_t limit);

}  // namespace hv::link

// The companion's failures meant for the person running it.
#pragma once

#include <stdexcept>

namespace hv::companion {

/// A failure the person at the computer can act on; its text is one complete sentence.
class CompanionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hv::companion

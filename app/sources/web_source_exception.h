// The error of the web and SSH sources: one sentence for the user and whether the address
// could not be reached at all.
#pragma once

#include <stdexcept>
#include <string>

namespace hv {

/// `what()` is the sentence alone, so screens show it unchanged. `network` is true when
/// nothing answered (time-out, socket or TLS failure), false when the answer or the address
/// itself was unusable.
class WebSourceException : public std::runtime_error {
 public:
  WebSourceException(const std::string& message, bool unreachable)
      : std::runtime_error(message), network(unreachable) {}

  std::string message() const { return what(); }
  bool network;
};

}  // namespace hv

// RelayException: the error of the computer link.
#pragma once

#include <stdexcept>
#include <string>

namespace hv {

/// A failure of the computer link: a sentence for the user (the text form), the relay's
/// short error code (or empty) and the HTTP status of its answer (0 when there was none or
/// the failure did not come from the relay).
class RelayException : public std::runtime_error {
 public:
  RelayException(const std::string& message, std::string errorCode = {}, int httpStatus = 0)
      : std::runtime_error(message), error(std::move(errorCode)), status(httpStatus) {}

  std::string error;
  int status;
};

}  // namespace hv

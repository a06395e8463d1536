// DatabaseError: the failure of the relay's database.
#pragma once

#include <stdexcept>

namespace hv::relay {

/// A failure of the database itself (not a refusal of a request).
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hv::relay

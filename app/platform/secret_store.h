// The secret store for small named texts (logins, keys). Never a clear-text file.
#pragma once

#include <optional>
#include <string>

#include "app/async/task.h"

namespace hv::platform {

class SecretStore {
 public:
  static constexpr const char* kFacility = "secrets";
  virtual ~SecretStore() = default;
  virtual Task<std::optional<std::string>> read(std::string name) = 0;
  virtual Task<void> write(std::string name, std::string value) = 0;
  virtual Task<void> remove(std::string name) = 0;
  /// Whether secrets written now last only until the process ends, because no secret
  /// service answered. Known once a call has met the service (or its absence).
  virtual bool keepsSecretsInMemory() const noexcept { return false; }
};

}  // namespace hv::platform

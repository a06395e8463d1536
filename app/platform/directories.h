// Where the application keeps its files.
#pragma once

#include <filesystem>

namespace hv::platform {

class Directories {
 public:
  static constexpr const char* kFacility = "directories";
  virtual ~Directories() = default;
  /// The application's own data folder (library cache, covers); created on demand.
  virtual std::filesystem::path applicationSupport() const = 0;
  /// The system's temporary folder.
  virtual std::filesystem::path temporary() const = 0;
};

}  // namespace hv::platform

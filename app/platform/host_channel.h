// Identifiers, and the message channel to the host platform.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/async/task.h"

namespace hv::platform {

class UuidGenerator {
 public:
  static constexpr const char* kFacility = "uuid";
  virtual ~UuidGenerator() = default;
  /// A random UUID v4 in its 36-character text form.
  virtual std::string v4() = 0;
};

using HostArguments = std::map<std::string, std::string>;

/// An item the host hands over to open: "uri" (a file URI, an http(s) URL or a content URI)
/// and maybe "name".
using OpenedItem = HostArguments;

/// A named channel of method calls to and from the host; on the desktop no host answers.
class HostMessageChannel {
 public:
  static constexpr const char* kFacility = "host-channel";
  virtual ~HostMessageChannel() = default;
  /// Calls a host method; raises when the host has no handler.
  virtual Task<std::optional<HostArguments>> invoke(std::string method) = 0;
  virtual void setHandler(
      std::function<void(const std::string& method, const std::optional<HostArguments>&)>
          handler) = 0;
};

}  // namespace hv::platform

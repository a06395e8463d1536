// The desktop UUID generator, on GLib's random source.
#pragma once

#include "app/platform/host_channel.h"

namespace hv::platform {

/// Version 4 UUIDs from GLib (lower-case hexadecimal with dashes). Any thread.
class GLibUuidGenerator final : public UuidGenerator {
 public:
  std::string v4() override;
};

}  // namespace hv::platform

// The application's folders on a desktop that follows the XDG base directories.
#pragma once

#include "app/platform/application_id.h"
#include "app/platform/directories.h"

namespace hv::platform {

class XdgDirectories final : public Directories {
 public:
  /// `$XDG_DATA_HOME/<application id>`, created when first asked for.
  std::filesystem::path applicationSupport() const override;
  /// The system's temporary folder (`TMPDIR` honoured).
  std::filesystem::path temporary() const override;
  /// `$XDG_CONFIG_HOME/<application id>`, where the preferences live.
  static std::filesystem::path configurationFolder();
};

}  // namespace hv::platform

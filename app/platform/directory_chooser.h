// The folder chooser and the clipboard of the desktop.
#pragma once

#include <optional>
#include <string>

#include "app/async/task.h"

namespace hv::platform {

class DirectoryChooser {
 public:
  static constexpr const char* kFacility = "directory-chooser";
  virtual ~DirectoryChooser() = default;
  /// Lets the user pick a folder; none when they cancel.
  virtual Task<std::optional<std::string>> chooseDirectory(std::string title) = 0;
};

class Clipboard {
 public:
  static constexpr const char* kFacility = "clipboard";
  virtual ~Clipboard() = default;
  virtual void setText(const std::string& text) = 0;
  /// The clipboard's text; none when it holds no text. Never fails.
  virtual Task<std::optional<std::string>> text() = 0;
};

}  // namespace hv::platform

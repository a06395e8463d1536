// The desktop's system clipboard, through GTK.
#pragma once

#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/platform/directory_chooser.h"

namespace hv::platform {

/// Writes text to the clipboard of the default display, where other programs paste it
/// from; the text stays there while the process runs; and reads the text put there.
/// Loop thread only, after GTK has been initialised.
class DesktopClipboard final : public Clipboard {
 public:
  static constexpr const char* kNoClipboard = "There is no clipboard to copy to.";

  /// Raises `kNoClipboard` when there is no display.
  void setText(const std::string& text) override;
  /// The clipboard's text, asked of whichever program holds it; none when there is no
  /// display or the clipboard holds no text. Never fails.
  Task<std::optional<std::string>> text() override;
};

}  // namespace hv::platform

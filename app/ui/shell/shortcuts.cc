#include "app/ui/shell/shortcuts.h"

#include <gdk/gdkkeysyms.h>

namespace hv {

std::optional<ShellCommand> shellCommandFor(guint keyval, GdkModifierType state, bool typing) {
  const auto modifiers =
      state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  switch (keyval) {
    // X11 sends the Play/Pause key of keyboards and headsets as AudioPlay: it toggles.
    case GDK_KEY_AudioPlay:
      return ShellCommand::playPause;
    case GDK_KEY_AudioPause:
      return ShellCommand::pause;
    case GDK_KEY_AudioNext:
      return ShellCommand::next;
    case GDK_KEY_AudioPrev:
      return ShellCommand::previous;
    case GDK_KEY_Back:
      return ShellCommand::back;
    default:
      break;
  }
  if (modifiers == 0 && keyval == GDK_KEY_space && !typing) return ShellCommand::playPause;
  if (modifiers == GDK_CONTROL_MASK && keyval == GDK_KEY_Right) return ShellCommand::next;
  if (modifiers == GDK_CONTROL_MASK && keyval == GDK_KEY_Left) return ShellCommand::previous;
  if (modifiers == GDK_MOD1_MASK && keyval == GDK_KEY_Left) return ShellCommand::back;
  // The desktop's usual key from one pane to the next, either way.
  if ((modifiers & ~GDK_SHIFT_MASK) == 0 && keyval == GDK_KEY_F6) return ShellCommand::otherPane;
  return std::nullopt;
}

}  // namespace hv

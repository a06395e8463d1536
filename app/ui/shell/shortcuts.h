// The desktop keyboard shortcuts of the shell.
#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace hv {

/// `otherPane` moves the keyboard between the rail and the page shown.
enum class ShellCommand { playPause, play, pause, next, previous, back, otherPane };

/// The command a key press stands for, or none. `typing` is true while a text field has
/// the keyboard focus: then Space and Backspace belong to the field.
std::optional<ShellCommand> shellCommandFor(guint keyval, GdkModifierType state, bool typing);

}  // namespace hv

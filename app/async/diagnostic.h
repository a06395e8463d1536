// Diagnostics for developers: one line each on standard output.
#pragma once

#include <string_view>

namespace hv {

/// Prints `line` and a newline to standard output and flushes, so that lines reach a
/// pipe at once. Safe from any thread.
void printDiagnostic(std::string_view line);

}  // namespace hv

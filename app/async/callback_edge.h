// Where a C library calls back into our code: the loop's sources, D-Bus handlers, signals.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/async/diagnostic.h"

namespace hv {

/// Runs `fn` as a callback from a C library. An exception must never unwind through the
/// library's frames, which ends the program: it is printed as one line naming `what`, and
/// the loop keeps running.
template <class Fn>
void atCallbackEdge(std::string_view what, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& error) {
    printDiagnostic("Failed in " + std::string(what) + ": " + error.what());
  } catch (...) {
    printDiagnostic("Failed in " + std::string(what) + ": an unknown error");
  }
}

}  // namespace hv

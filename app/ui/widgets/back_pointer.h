// What work a screen starts reaches the screen through, when the screen may be gone by the
// time the work ends.
#pragma once

#include <memory>

namespace hv {

/// Nothing shared beyond the pointer.
struct NoSharedState {};

/// Shared by a screen and the work it starts: `owner` is the screen until its destructor
/// clears it, and the work holds the pointer, so it outlives the screen. `State` adds what the
/// screen and its work share beyond that. Main loop only.
template <class Owner, class State = NoSharedState>
struct BackPointer : State {
  Owner* owner = nullptr;

  static std::shared_ptr<BackPointer> to(Owner* screen) {
    auto made = std::make_shared<BackPointer>();
    made->owner = screen;
    return made;
  }
};

}  // namespace hv

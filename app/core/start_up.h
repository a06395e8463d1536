// The application's start-up sequence: builds every service, starts the background work
// and shows the interface.
#pragma once

#include <functional>

#include "app/async/task.h"
#include "app/platform/facility_registry.h"

namespace Gtk {
class Container;
}

namespace hv {

struct StartUpContext {
  platform::FacilityRegistry& facilities;
  Gtk::Container& root;
};

/// Runs the sequence in its fixed order. A failure while building the services (through
/// the download-ahead setting) ends start-up with that error; the background work started
/// afterwards reports its own failures and never stops it.
Task<void> startUp(StartUpContext context);

}  // namespace hv

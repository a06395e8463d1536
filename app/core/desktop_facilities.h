// Registers the desktop implementations of the platform facilities, before start-up.
#pragma once

#include "app/platform/facility_registry.h"

namespace hv {

/// Registers, each on its own, the connectivity monitor, the file and folder chooser, the
/// directories and the preferences store, then the rest of the desktop's facilities. A
/// facility that fails prints one line naming it; the others are still registered.
void registerDesktopFacilities(platform::FacilityRegistry& facilities);

}  // namespace hv

// The settings page's services, taken from the application's own.
#pragma once

#include "app/platform/facility_registry.h"
#include "app/ui/settings/settings_services.h"

namespace hv {

/// The library, engine, lookup, paired computers, setters, play log, folder chooser and
/// clipboard of the running application, for the settings page. Call once start-up has
/// created the services. The download-ahead cache is left out until the engine has one;
/// messages go to the message bar of the window the page is shown in.
SettingsServices settingsPageServices(platform::FacilityRegistry& facilities);

}  // namespace hv

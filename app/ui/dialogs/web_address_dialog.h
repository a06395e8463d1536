// Playing a song, playlist or station from a web address.
#pragma once

#include <gtkmm.h>

#include "app/ui/app_services.h"

namespace hv {

/// Shown until web addresses can be played.
inline constexpr const char* kWebAddressesComing = "Playing from a web address is coming soon.";

/// Opens the web address dialog over the screen `from` is shown in.
void showWebAddressDialog(Gtk::Widget& from, AppServices& services);

}  // namespace hv

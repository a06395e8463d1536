// The shell's seven destinations and the first page of each.
#pragma once

#include <gtkmm.h>

#include <array>

#include "app/ui/app_services.h"

namespace hv {

struct Destination {
  const char* label;
  const char* icon;
  /// Builds the destination's first page (managed); none for "Playing", which the shell
  /// shows directly.
  Gtk::Widget* (*firstPage)(AppServices&);
};

Gtk::Widget* buildArtistsPage(AppServices& services);
Gtk::Widget* buildAlbumsPage(AppServices& services);
Gtk::Widget* buildGenresPage(AppServices& services);
Gtk::Widget* buildSongsPage(AppServices& services);
Gtk::Widget* buildSearchPage(AppServices& services);
Gtk::Widget* buildSettingsPage(AppServices& services);

/// In rail order.
inline constexpr std::array<Destination, 7> kDestinations{{
    {"Playing", "media-playback-start-symbolic", nullptr},
    {"Artists", "system-users-symbolic", &buildArtistsPage},
    {"Albums", "media-optical-cd-audio-symbolic", &buildAlbumsPage},
    {"Genres", "view-grid-symbolic", &buildGenresPage},
    {"Songs", "audio-x-generic-symbolic", &buildSongsPage},
    {"Search", "system-search-symbolic", &buildSearchPage},
    {"Settings", "emblem-system-symbolic", &buildSettingsPage},
}};

}  // namespace hv

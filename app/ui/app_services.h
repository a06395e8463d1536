// The services the screens read and call, handed to the interface by start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/library.h"
#include "app/library/track.h"
#include "app/platform/host_channel.h"
#include "app/playback/audio_handler.h"
#include "app/ui/dialogs/ssh_hooks.h"
#include "app/ui/settings/settings_services.h"
#include "app/ui/widgets/picture_source.h"

namespace hv {

/// Everything the screens use, each outliving the interface. The hooks stand for the
/// application core's operations, so the screens can be built against test services.
struct AppServices {
  Library& library;
  HarmoviaAudioHandler& player;
  PictureSource& pictures;
  /// Whether music folders may be read.
  std::function<Task<bool>()> canReadMusic{};
  /// Stores the crossfade length and puts it into effect at once.
  std::function<Task<void>(int)> setCrossfadeSeconds{};
  /// The item the host started the application to open, or none.
  std::function<Task<std::optional<platform::OpenedItem>>()> takeOpenedItem{};
  /// Registers the handler of items handed over while the application runs.
  std::function<Subscription(std::function<void(const platform::OpenedItem&)>)> onOpened{};
  /// Whether an address is the host's default-player check file.
  std::function<bool(const std::string&)> isSample{};
  /// Resolves a web address into songs; unset until web addresses can be played.
  std::function<Task<std::vector<TrackRef>>(std::string)> resolveWeb{};
  /// Starts filling in the tags of the library's web and SSH songs, without waiting.
  std::function<void()> startEnrichment{};
  /// The text on the system clipboard, or none when it holds no text.
  std::function<Task<std::optional<std::string>>()> readClipboard{};
  /// The SSH source; unset until SSH folders can be played.
  SshHooks ssh{};
  /// The stored order of the artists page (true = "A–Z") and its setter, which puts the
  /// new order into effect and stores it.
  std::function<bool()> artistsAlphabetical{};
  std::function<Task<void>(bool)> setArtistsAlphabetical{};
  /// What the settings page reads and calls; without it the page shows its title only.
  const SettingsServices* settings = nullptr;
};

}  // namespace hv

// What the whole application shares: the seven long-lived services and the platform facts.
#pragma once

#include <string>

#include "app/computer/device_name.h"
#include "app/core/holder.h"
#include "app/platform/preferences_store.h"

namespace hv {

class MusicServers;
class Library;
class MetadataLookup;
class SftpSource;
class WebSource;
class HarmoviaAudioHandler;

/// The services, each created once by the start-up sequence and never torn down.
extern Holder<platform::PreferencesStore> prefs;
extern Holder<MusicServers> musicServers;
extern Holder<Library> library;
extern Holder<MetadataLookup> lookup;
extern Holder<SftpSource> sftpSource;
extern Holder<WebSource> webSource;
extern Holder<HarmoviaAudioHandler> player;

/// This is the desktop build.
inline constexpr bool isDesktop = true;

}  // namespace hv

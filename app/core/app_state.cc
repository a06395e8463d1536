/*
 * Defines the shared holders, each empty until its set is called; the text names it in error
 * messages.
 */
#include "app/core/app_state.h"

namespace hv {

Holder<platform::PreferencesStore> prefs("prefs");
Holder<MusicServers> musicServers("musicServers");
Holder<Library> library("library");
Holder<MetadataLookup> lookup("lookup");
Holder<SftpSource> sftpSource("sftpSource");
Holder<WebSource> webSource("webSource");
Holder<HarmoviaAudioHandler> player("player");

}  // namespace hv

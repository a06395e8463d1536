/*
 * Defines the application's shared service holders and derives the device's name from its host
 * name.
 */
#include "app/core/app_state.h"

#include <unistd.h>

#include <climits>

namespace hv {

Holder<platform::PreferencesStore> prefs("prefs");
Holder<MusicServers> musicServers("musicServers");
Holder<Library> library("library");
Holder<MetadataLookup> lookup("lookup");
Holder<SftpSource> sftpSource("sftpSource");
Holder<WebSource> webSource("webSource");
Holder<HarmoviaAudioHandler> player("player");

std::string deviceNameFromHostName(const std::string& hostName) {
  constexpr const char* kSpace = " \t\r\n\f\v";
  const auto first = hostName.find_first_not_of(kSpace);
  if (first == std::string::npos) return "My computer";
  // Can't be npos, as a non-space character was found above. For " studio\n" first is 1 and last
  // is 6, giving "studio (desktop)".
  const auto last = hostName.find_last_not_of(kSpace);
  return hostName.substr(first, last - first + 1) + " (desktop)";
}

std::string defaultDeviceName() {
  // Zero-filled with one byte held back, because gethostname may leave a cut-off name
  // unterminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return deviceNameFromHostName("");
  return deviceNameFromHostName(name);
}

}  // namespace hv

// The settings kept in the preferences store: keys, defaults, and the setters screens call.
#pragma once

#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/audio_player.h"
#include "app/platform/preferences_store.h"

namespace hv {

// The SSH source keeps its own keys (app/sources/sftp_source.h).
namespace settingKeys {
inline constexpr const char* kOnline = "online";
inline constexpr const char* kCrossfade = "crossfade";
inline constexpr const char* kFadeWithinAlbum = "fadeWithinAlbum";
/// "off", "song" or "album".
inline constexpr const char* kLevelling = "levelling";
inline constexpr const char* kPrefetchNext = "prefetchNext";
inline constexpr const char* kDesktopFolders = "desktopFolders";
inline constexpr const char* kArtistsAz = "artistsAz";
inline constexpr const char* kMusicServers = "musicServers";
inline constexpr const char* kPcLibVersionPrefix = "pcLibVersion:";
inline constexpr const char* kRelayUrl = "relayUrl";
inline constexpr const char* kDeviceKeySeed = "deviceKeySeed";
inline constexpr const char* kPhoneName = "phoneName";
}  // namespace settingKeys

/// The stored settings with their defaults applied; read at start-up by their owners.
struct StoredSettings {
  bool onlineLookup = true;
  int crossfadeSeconds = 6;
  bool fadeWithinAlbum = false;
  platform::Levelling levelling = platform::Levelling::song;
  bool prefetchNext = true;
  std::vector<std::string> desktopFolders;
  bool artistsAlphabetical = false;

  static StoredSettings readFrom(const platform::PreferencesStore& store);
};

// Each setter changes the value in effect first and completes once the store has written
// it; a failed write raises, the new value stays in effect for the run.
Task<void> setCrossfadeSeconds(int seconds);
Task<void> setFadeWithinAlbum(bool on);
Task<void> setLevelling(platform::Levelling levelling);
Task<void> setOnlineLookup(bool on);
Task<void> setPrefetchNext(bool on);
Task<void> setDesktopFolders(std::vector<std::string> folders);
bool artistsAlphabetical();
Task<void> setArtistsAlphabetical(bool on);

/// The songs of a stored source found afresh: an SSH address through the SSH source with
/// the login stored for it, any other through the web source. Fails with their sentences.
Task<std::vector<Track>> resolveSource(std::string address);

/// Starts reading the tags of the library's web and SSH songs, without waiting.
void startEnrichment();
/// Deletes the songs downloaded ahead, when there is a download-ahead cache.
Task<void> clearDownloadedSongs();

/// Whether music folders may be read; always so on the desktop, where no permission is asked.
Task<bool> canReadMusic();

}  // namespace hv

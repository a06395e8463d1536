/*
 * Turns the preferences store into one set of typed values, with a default where nothing is
 * stored, and changes single preferences while the application runs. A setter for the player or
 * the lookup puts the value into that running service and then awaits the write under the key
 * readFrom uses, so the next start finds it again. The artist order has no running owner and goes
 * through the store both ways. Preferences, player and library must already be set in the
 * application state.
 */
#include "app/core/settings.h"

#include "app/core/app_state.h"
#include "app/library/file_names.h"
#include "app/library/library.h"
#include "app/metadata/metadata_lookup.h"
#include "app/playback/audio_handler.h"
#include "app/sources/sftp_source.h"
#include "app/sources/web_source.h"

namespace hv {

namespace {

// Used in both directions: setLevelling writes the word and readFrom looks it up, so changing a
// word here makes a value stored earlier fall back to the default. A new level needs a row, or
// setLevelling changes the player and stores nothing.
constexpr std::pair<platform::Levelling, const char*> kLevellingNames[] = {
    {platform::Levelling::off, "off"},
    {platform::Levelling::song, "song"},
    {platform::Levelling::album, "album"},
};

}  // namespace

StoredSettings StoredSettings::readFrom(const platform::PreferencesStore& store) {
  StoredSettings settings;
  settings.onlineLookup = store.getBool(settingKeys::kOnline).value_or(settings.onlineLookup);
  settings.crossfadeSeconds =
      static_cast<int>(store.getInt(settingKeys::kCrossfade).value_or(settings.crossfadeSeconds));
  settings.fadeWithinAlbum =
      store.getBool(settingKeys::kFadeWithinAlbum).value_or(settings.fadeWithinAlbum);
  // A name this version does not know keeps the default.
  if (auto stored = store.getString(settingKeys::kLevelling)) {
    for (const auto& [value, name] : kLevellingNames)
      if (*stored == name) settings.levelling = value;
  }
  settings.prefetchNext = store.getBool(settingKeys::kPrefetchNext).value_or(settings.prefetchNext);
  if (auto folders = store.getStringList(settingKeys::kDesktopFolders)) {
    // A stored list replaces the default as a whole, even when it is empty; a missing list keeps
    // the default.
    settings.desktopFolders.clear();
    for (auto& folder : *folders) settings.desktopFolders.push_back(pathFromStored(folder));
  }
  settings.artistsAlphabetical =
      store.getBool(settingKeys::kArtistsAz).value_or(settings.artistsAlphabetical);
  return settings;
}

Task<void> setCrossfadeSeconds(int seconds) {
  player().crossfadeSeconds.set(seconds);
  co_await prefs().set(settingKeys::kCrossfade, std::int64_t{seconds});
}

Task<void> setFadeWithinAlbum(bool on) {
  player().fadeWithinAlbum.set(on);
  co_await prefs().set(settingKeys::kFadeWithinAlbum, on);
}

Task<void> setLevelling(platform::Levelling levelling) {
  player().levelling.set(levelling);
  for (const auto& [value, name] : kLevellingNames)
    if (value == levelling) co_await prefs().set(settingKeys::kLevelling, std::string(name));
}

Task<void> setOnlineLookup(bool on) {
  // The lookup may not be set yet; the choice is then only stored, for a later readFrom.
  if (lookup.isSet()) lookup().onlineLookup = on;
  co_await prefs().set(settingKeys::kOnline, on);
}

Task<void> setPrefetchNext(bool on) {
  player().setPrefetchNext(on);
  co_await prefs().set(settingKeys::kPrefetchNext, on);
}

Task<void> setDesktopFolders(std::vector<std::string> folders) {
  // A folder name need not be UTF-8; the preferences file keeps it in a form that is.
  std::vector<std::string> stored;
  for (const auto& folder : folders) stored.push_back(storedPath(folder));
  // Stored first: a failed write leaves the library on the folders the file still names.
  co_await prefs().set(settingKeys::kDesktopFolders, std::move(stored));
  library().setDesktopFolders(std::move(folders));
  co_await library().scan();
}

// Reads the store on each call instead of keeping a copy, so an order written by
// setArtistsAlphabetical shows at the next call.
bool artistsAlphabetical() {
  return StoredSettings::readFrom(prefs()).artistsAlphabetical;
}

Task<void> setArtistsAlphabetical(bool on) {
  co_await prefs().set(settingKeys::kArtistsAz, on);
}

Task<bool> canReadMusic() {
  co_return isDesktop;
}

void startEnrichment() {
  spawn(webSource().enrich(library(), lookup()), "reading web song details");
}

Task<void> clearDownloadedSongs() {
  if (auto* cache = player().prefetch()) co_await cache->clear();
}

Task<std::vector<Track>> resolveSource(std::string address) {
  // The address is moved only after the test has read it, and a match returns before the second
  // move.
  if (SftpSource::isSftp(address)) co_return co_await sftpSource().resolve(std::move(address));
  co_return co_await webSource().resolve(std::move(address));
}

}  // namespace hv

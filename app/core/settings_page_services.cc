/*
 * Gathers what the settings page needs into one struct, so that the page reaches the running
 * application through values, references and callbacks. The library, player, lookup, web source
 * and computers are read while the struct is built and so must exist by then, whereas the
 * callbacks look their service up when they run. Two fallback objects stand in for a missing
 * folder chooser or clipboard.
 */
#include "app/core/settings_page_services.h"

#include <stdexcept>

#include "app/computer/music_servers.h"
#include "app/core/app_state.h"
#include "app/core/play_log.h"
#include "app/core/settings.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/desktop/desktop_clipboard.h"
#include "app/playback/audio_handler.h"
#include "app/sources/web_source.h"

namespace hv {
namespace {

// Without the file-chooser plugin there is no dialog to open: say so instead.
class NoDirectoryChooser final : public platform::DirectoryChooser {
 public:
  static constexpr const char* kUnavailable = "Folders can\u2019t be chosen on this computer.";
  Task<std::optional<std::string>> chooseDirectory(std::string) override {
    throw std::runtime_error(kUnavailable);
    // Not reached, but a co_return makes this function a coroutine, so the error is raised inside
    // the task and not in a plain call.
    co_return std::nullopt;
  }
};

}  // namespace

SettingsServices settingsPageServices(platform::FacilityRegistry& facilities) {
  // Facilities live as long as the registry holds them, which is the whole run.
  static NoDirectoryChooser noChooser;
  // Static like the chooser: the struct may refer to it after this function has returned.
  static platform::DesktopClipboard fallbackClipboard;
  // Either may be missing; the struct then gets the fallback object, so the page need not test for
  // one.
  auto chooser = facilities.find<platform::DirectoryChooser>();
  auto clipboard = facilities.find<platform::Clipboard>();
  return SettingsServices{
      .library = library(),
      .crossfadeSeconds = player().crossfadeSeconds,
      .prefetchNext = player().prefetchNext(),
      .onlineLookup = lookup().onlineLookup,
      .directoryChooser = chooser ? *chooser : static_cast<platform::DirectoryChooser&>(noChooser),
      .clipboard = clipboard ? *clipboard : static_cast<platform::Clipboard&>(fallbackClipboard),
      .setCrossfadeSeconds = [](int seconds) { return setCrossfadeSeconds(seconds); },
      .setPrefetchNext = [](bool on) { return setPrefetchNext(on); },
      .setFadeWithinAlbum = [](bool on) { return setFadeWithinAlbum(on); },
      .setLevelling = [](platform::Levelling levelling) { return setLevelling(levelling); },
      .setOnlineLookup = [](bool on) { return setOnlineLookup(on); },
      .setDesktopFolders =
          [](std::vector<std::string> folders) { return setDesktopFolders(std::move(folders)); },
      .canReadMusic = [] { return canReadMusic(); },
      .clearDownloadedSongs = [] { return clearDownloadedSongs(); },
      .clearDownloadedCovers = [] { return lookup().clearCache(); },
      .playLogText = [] { return playLogBook().text(); },
      .showMessage = {},
      .resolveSource = [](std::string address) { return resolveSource(std::move(address)); },
      .enrichProgress = &webSource().enrichProgress,
      .startEnrichment = [] { startEnrichment(); },
      .fadeWithinAlbum = &player().fadeWithinAlbum,
      .levelling = &player().levelling,
      .musicServers = &musicServers(),
      .deviceName =
          [] {
            // Asked again at each call, so a name stored later is picked up without building the
            // struct anew. The default is worked out only when none is stored.
            auto stored = prefs().getString(settingKeys::kPhoneName);
            return stored ? *stored : defaultDeviceName();
          },
  };
}

}  // namespace hv

// What the settings page reads and calls, so that it can be built against test services.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/library.h"
#include "app/platform/audio_player.h"
#include "app/platform/directory_chooser.h"

namespace Gtk {
class Widget;
}

namespace hv {

class MusicServers;

/// (done, total) of the reading of web songs' tags; none while it is not running.
using EnrichProgress = std::optional<std::pair<int, int>>;

/// The services of the settings page, each outliving every page built on them. The hooks
/// stand for the application core's setters and the services' own operations; a hook left
/// unset is a part the application does not have yet, and its control does only the rest.
struct SettingsServices {
  Library& library;
  /// The playback engine's crossfade length in whole seconds.
  Observable<int>& crossfadeSeconds;
  /// The playback engine's download-ahead switch.
  const bool& prefetchNext;
  /// The metadata lookup's online switch.
  const bool& onlineLookup;
  platform::DirectoryChooser& directoryChooser;
  platform::Clipboard& clipboard;

  /// Puts a crossfade length into effect at once, then stores it.
  std::function<Task<void>(int)> setCrossfadeSeconds{};
  std::function<Task<void>(bool)> setPrefetchNext{};
  /// Puts "fade between songs of one album" into effect at once, then stores it.
  std::function<Task<void>(bool)> setFadeWithinAlbum{};
  /// Puts a loudness levelling into effect at once, then stores it.
  std::function<Task<void>(platform::Levelling)> setLevelling{};
  std::function<Task<void>(bool)> setOnlineLookup{};
  /// Gives the library its music folders, stores them and rescans; ends with the scan.
  std::function<Task<void>(std::vector<std::string>)> setDesktopFolders{};
  /// Whether music folders may be read; taken as yes when unset.
  std::function<Task<bool>()> canReadMusic{};
  /// Empties the download-ahead cache; unset while there is none.
  std::function<Task<void>()> clearDownloadedSongs{};
  /// Forgets the downloaded covers, photos and song details.
  std::function<Task<void>()> clearDownloadedCovers{};
  /// The whole play log, oldest line first.
  std::function<std::string()> playLogText{};
  /// Shows a sentence in the shell's message bar for `shownFor`. When unset, the page
  /// uses the message bar of the window layer it is shown in.
  std::function<void(std::string text, Duration shownFor)> showMessage{};

  /// Finds the songs of a stored web or SSH source afresh; an SSH source logs in with the
  /// login stored for it. Fails with the source's own sentence.
  std::function<Task<std::vector<Track>>(std::string address)> resolveSource{};
  /// The web source's progress in reading songs' tags; null while there is no web source.
  Observable<EnrichProgress>* enrichProgress = nullptr;
  /// Starts reading the tags of new web and SSH songs, without waiting.
  std::function<void()> startEnrichment{};
  /// Opens the web address dialog over the window `from` is shown in.
  std::function<void(Gtk::Widget& from)> showWebAddressDialog{};

  /// The playback engine's "fade between songs of one album" switch; without it the page
  /// has no such row.
  Observable<bool>* fadeWithinAlbum = nullptr;
  /// The playback engine's loudness levelling; without it the page has no such row.
  Observable<platform::Levelling>* levelling = nullptr;

  /// The paired computers; without them the page has no "Music servers" section.
  MusicServers* musicServers = nullptr;
  /// The name a computer will know this device by, read when pairing starts.
  std::function<std::string()> deviceName{};
};

}  // namespace hv

/*
 * Builds the application's services one after another, connects them to each other and then shows
 * the interface. The stored settings are read once, as soon as the preferences exist, and handed
 * to the services as these are created. A service comes after those it is built from, and some
 * links, such as cover art from the computers, are added afterwards as callbacks. Once the
 * services stand, the desktop session is taken up, the background work is started without waiting,
 * and the window is filled last.
 */
#include "app/core/start_up.h"

#include <gtkmm.h>

#include "app/computer/music_servers.h"
#include "app/computer/playback_computers.h"
#include "app/core/app_state.h"
#include "app/core/lookup_pictures.h"
#include "app/core/network_watch.h"
#include "app/core/play_log.h"
#include "app/core/settings.h"
#include "app/core/settings_page_services.h"
#include "app/core/source_hooks.h"
#include "app/core/system_bridge.h"
#include "app/desktop/desktop_host_channel.h"
#include "app/desktop/mpris_service.h"
#include "app/desktop/opened_files.h"
#include "app/desktop/playback_memory.h"
#include "app/library/library.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/audio_player.h"
#include "app/platform/connectivity_monitor.h"
#include "app/platform/crypto.h"
#include "app/platform/directories.h"
#include "app/platform/host_channel.h"
#include "app/platform/http_client.h"
#include "app/platform/peer_connection.h"
#include "app/platform/secret_store.h"
#include "app/platform/ssh_client.h"
#include "app/platform/tag_reader.h"
#include "app/playback/audio_handler.h"
#include "app/playback/prefetch_cache.h"
#include "app/sources/sftp_source.h"
#include "app/sources/web_source.h"
#include "app/ui/app_services.h"
#include "app/ui/dialogs/web_address_dialog.h"
#include "app/ui/shell/harmovia_app.h"

namespace hv {
namespace {

// The interface lives for the process, like the services it shows.
void showInterface(Gtk::Container& root, platform::FacilityRegistry& facilities) {
  // Function statics are built in the order written, on the first call, and not again. The
  // services must therefore all be set by then, and a second call would show its root with the
  // first call's objects.
  static SystemBridge bridge(facilities.get<platform::HostMessageChannel>());
  static SettingsServices settingsPage = settingsPageServices(facilities);
  // Static so that the captureless callback below can use it; the pointer is empty when the
  // registry has no clipboard.
  static auto clipboard = facilities.find<platform::Clipboard>();
  static LookupPictures pictures(lookup().shared_from_this());
  static AppServices services{
      .library = library(),
      .player = player(),
      .pictures = pictures,
      .canReadMusic = [] { return canReadMusic(); },
      .setCrossfadeSeconds = [](int seconds) { return setCrossfadeSeconds(seconds); },
      .takeOpenedItem = [] { return bridge.takeOpenedItem(); },
      .onOpened =
          [](std::function<void(const platform::OpenedItem&)> handler) {
            return bridge.onOpened(std::move(handler));
          },
      .isSample = [](const std::string& address) { return SystemBridge::isSample(address); },
      .resolveWeb =
          [](std::string address) { return resolveWebTracks(webSource(), std::move(address)); },
      .startEnrichment = [] { startEnrichment(); },
      .readClipboard = []() -> Task<std::optional<std::string>> {
        if (!clipboard) co_return std::nullopt;
        co_return co_await clipboard->text();
      },
      .ssh = sshHooks(sftpSource()),
      .artistsAlphabetical = [] { return artistsAlphabetical(); },
      .setArtistsAlphabetical = [](bool on) { return setArtistsAlphabetical(on); },
      .settings = &settingsPage,
  };
  // Set after both objects exist, because each needs the other: services points to the settings
  // page, and the page's dialog needs services.
  settingsPage.showWebAddressDialog = [](Gtk::Widget& from) {
    showWebAddressDialog(from, services);
  };
  showHarmoviaApp(root, services);
}

Task<void> resumeAndFollow(PlaybackMemory& memory, bool resume) {
  // The memory follows the player only after the old list is back, so the two do not overlap. When
  // files are waiting to be opened the restore is skipped and following starts at once.
  if (resume) co_await memory.restore();
  memory.follow();
}

// Files handed to us from outside, read as the library would read them, then played.
Task<void> playOpenedFiles(std::vector<std::string> paths) {
  // The whole list is made before the player is touched.
  auto making = openedFileTracks(library(), std::move(paths));
  std::vector<TrackRef> songs = co_await std::move(making);
  co_await player().playTracks(std::move(songs));
}

// The media session and the memory of what played live for the process, like the engine.
void startDesktopSession(Gtk::Container& root, const platform::FacilityRegistry& facilities,
                         const platform::Directories& directories) {
  // Empty when the registry has no host channel or one of another kind, so each use below tests
  // it. The open callback holds a copy, which keeps the channel alive.
  const auto channel = std::dynamic_pointer_cast<DesktopHostChannel>(
      facilities.find<platform::HostMessageChannel>());
  static MprisService mpris({
      .engine = player(),
      .library = library(),
      .open =
          [channel](platform::HostArguments item) {
            if (channel) channel->open(std::move(item));
          },
      .raise =
          [&root] {
            // The window is looked up at each request. A container that is in no window gives some
            // other widget, and the cast then makes the request do nothing.
            if (auto* window = dynamic_cast<Gtk::Window*>(root.get_toplevel())) window->present();
          },
      .coverPath = [](const Track& song) { return lookup().cachedCoverPath(song); },
  });
  mpris.start();
  static PlaybackMemory memory({
      .engine = player(),
      .library = library(),
      .file = directories.applicationSupport() / PlaybackMemory::kFileName,
  });
  if (channel) {
    // Answers as soon as the paths are known, while the playing runs on by itself. Moving the list
    // out of paths leaves the optional engaged, so the answer is still true.
    channel->setListPlayer([](const std::vector<platform::HostArguments>& items) {
      auto paths = openedFilePaths(items);
      if (paths) spawn(playOpenedFiles(std::move(*paths)), "playing the opened files");
      return paths.has_value();
    });
  }
  // Files given to open replace the last session instead of coming after it.
  const bool opening = channel && channel->hasItemsToOpen();
  // The waiting items were counted before the interface shows, because takeOpenedItem hands them
  // out once and empties the list.
  spawn(resumeAndFollow(memory, !opening), "resuming the last session");
  root.signal_unmap().connect([] { memory.saveBeforeExit(); });
  memory.saveOnTermination();
}

// The watcher lives for the process, like the engine it reports to.
void watchNetwork(platform::ConnectivityMonitor& monitor) {
  static NetworkWatcher watcher(
      monitor, [](const std::string& description) { player().networkChanged(description); },
      playLog);
  watcher.start();
}

}  // namespace

// One line per step, in this order; each service joins at its own step as it is built.
Task<void> startUp(StartUpContext context) {
  // The context is copied into the coroutine, but its members are references: the registry and the
  // root must live through every wait below.
  auto& facilities = context.facilities;
  const auto& directories = facilities.get<platform::Directories>();
  // 1. The UI toolkit is initialised by the embedding before the application starts.
  // 2. `isDesktop` is a constant of this build.
  // 3. The audio player's title and desktop backend: with the media plugin's player.
  prefs.set(facilities.find<platform::PreferencesStore>());  // 4.
  // A snapshot: the library, lookup and player below get these values, so a preference changed in
  // the store while start-up waits does not reach them from here.
  const StoredSettings settings = StoredSettings::readFrom(prefs());
  musicServers.set(std::make_shared<MusicServers>(MusicServers::Collaborators{
      .preferences = prefs(),
      .secrets = facilities.get<platform::SecretStore>(),
      .http = facilities.get<platform::HttpClient>(),
      .crypto = facilities.get<platform::Crypto>(),
      .peers = facilities.find<platform::PeerConnectionFactory>().get(),
      .playLog = [](const std::string& line) { playLog(line); },
      .deviceKeyFile = directories.applicationSupport() / RelayClient::kKeyFileName,
  }));  // 5.
  library.set(
      std::make_shared<Library>(facilities.get<platform::TagReader>(),
                                directories.applicationSupport() / Library::kCacheFileName));  // 6.
  library().setLoudnessMeter(facilities.find<platform::LoudnessMeter>());
  musicServers().attachLibrary(library());
  // The library's own function, not the setter of the same name in settings.cc: nothing is written
  // back, and the scan waits for step 15.
  library().setDesktopFolders(settings.desktopFolders);
  auto metadata = std::make_shared<MetadataLookup>(MetadataLookup::Collaborators{
      .http = facilities.get<platform::HttpClient>(),
      .coverDirectory = directories.applicationSupport() / MetadataLookup::kCoverDirectoryName,
      .tagReader = facilities.find<platform::TagReader>(),
      .endpoints = MetadataEndpoints::fromEnvironment(),
  });
  // Set before the lookup is published and initialised, so that init and every later user find the
  // stored choice.
  metadata->onlineLookup = settings.onlineLookup;
  lookup.set(metadata);
  co_await metadata->init();  // 7.
  auto ssh = std::make_shared<SftpSource>(SftpSource::Collaborators{
      .preferences = prefs(),
      .secrets = facilities.find<platform::SecretStore>(),
      .ssh = facilities.find<platform::SshClient>(),
  });
  sftpSource.set(ssh);
  co_await ssh->load();
  // The callback shares ownership of the SSH source, which therefore lives as long as the lookup
  // holds the callback. It is set once load has finished.
  metadata->smallFileReader = [ssh](std::string url, std::size_t limit) {
    return ssh->readSmallFile(std::move(url), limit);
  };  // 8.
  auto web = std::make_shared<WebSource>(WebSource::Collaborators{
      .http = facilities.get<platform::HttpClient>(),
      .tagReader = facilities.find<platform::TagReader>(),
      .temporaryDirectory = directories.temporary(),
      .sshReader = [ssh](std::string path, std::int64_t start,
                         std::int64_t end) { return ssh->readRange(std::move(path), start, end); },
  });
  webSource.set(web);              // 9.
  // Awaited here so that the cache has been loaded before the last session is resumed and the scan
  // begins.
  co_await library().loadCache();  // 10.
  player.set(std::make_shared<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
      .library = library(),
      .playerFactory = facilities.get<platform::AudioPlayerFactory>(),
      .uuids = facilities.get<platform::UuidGenerator>(),
      .http = facilities.get<platform::HttpClient>(),
      .tcp = facilities.get<platform::TcpConnector>(),
      .playLog = playLog,
      .lookup = metadata,
  }));  // 11.
  // Set on the player directly, since the setters in settings.cc would write the values back to
  // the store they came from.
  player().crossfadeSeconds.set(settings.crossfadeSeconds);
  player().fadeWithinAlbum.set(settings.fadeWithinAlbum);
  player().levelling.set(settings.levelling);
  player().setSftp(ssh);
  player().setWeb(web);
  player().setServers(std::make_shared<PlaybackComputers>(musicServers()));
  // The song is taken by value, because the task returned may still need it after the caller's own
  // copy is gone.
  metadata->computerCoverArt = [](TrackRef song) {
    return computerCover(musicServers(), std::move(song));
  };
  metadata->computerArtistArt = [](TrackRef song, std::string artist) {
    return computerArtistPhoto(musicServers(), std::move(song), std::move(artist));
  };  // 12.
  auto prefetch = std::make_shared<PrefetchCache>(PrefetchCache::Collaborators{
      .http = facilities.get<platform::HttpClient>(),
      .temporaryDirectory = directories.temporary(),
      .openSftp = [ssh](std::string path) { return ssh->open(std::move(path)); },
      .log = [](const std::string& line) { playLog(line); },
      .meter = facilities.find<platform::LoudnessMeter>(),
  });
  co_await prefetch->init();
  // Set after init and before the player receives the cache, so the player does not get one that
  // has no way to read a computer's songs.
  prefetch->readStream = [](TrackRef song) {
    return wholeComputerSong(musicServers(), std::move(song));
  };
  player().setPrefetch(prefetch);                   // 13.
  player().setPrefetchNext(settings.prefetchNext);  // 14.
  // The desktop's media session, and the list of the last run taken up again before the
  // interface shows, so that it opens on the song that was playing.
  startDesktopSession(context.root, facilities, directories);
  // Started, not waited for:
  // Named before it is awaited: g++ 12 miscompiles an awaited temporary in a condition.
  auto checkingAccess = canReadMusic();
  // Refused access leaves out the scan alone; the steps after it still run. The scan may be
  // unfinished when they do.
  if (co_await std::move(checkingAccess)) spawn(library().scan(), "library scan");  // 15.
  startEnrichment();                                                                // 16.
  musicServers().spawn(musicServers().syncAll(), "syncing the computers");          // 17.
  watchNetwork(facilities.get<platform::ConnectivityMonitor>());                    // 18.
  // Last, because showInterface takes references to the services set above and its callbacks may
  // use them from the first click.
  showInterface(context.root, facilities);                                          // 19.
}

}  // namespace hv

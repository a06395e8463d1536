// The services the screens take, wired as the program wires them and filled with fixture
// songs: an engine on scripted players, a library of generated songs, covers drawn into
// files, the web source over a network that is down, and the settings page's services.
// Used by the UI tests and the screenshot helper; needs GTK initialised and the default
// main context to iterate.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/directory_chooser.h"
#include "app/playback/audio_handler.h"
#include "app/sources/web_source.h"
#include "app/ui/app_services.h"
#include "app/ui/widgets/picture_source.h"
#include "tests/playback/fake_audio_player.h"

namespace hv::test {

/// Covers and artist pictures from a map of files, with every question counted.
class ScriptedPictures final : public PictureSource {
 public:
  /// Saved covers by album key, and covers that `cover` finds by album key.
  std::map<std::string, std::string> savedCovers;
  std::map<std::string, std::string> foundCovers;
  std::map<std::string, std::string> artistPhotos;
  /// What `details` gives for any published details.
  std::optional<SongDetails> songDetails;
  std::vector<std::string> coverLookups;  // album keys asked with `cover`
  std::vector<std::string> artistLookups;

  std::optional<std::string> cachedCoverPath(const Track& song) override;
  Task<std::optional<std::string>> cover(TrackRef song, bool online) override;
  std::optional<std::string> cachedArtistPhoto(const std::string& name) override;
  std::optional<std::string> cachedArtistImage(const std::string& name,
                                               const std::vector<TrackRef>& songs) override;
  Task<std::optional<std::string>> artistImage(std::string name,
                                               std::vector<TrackRef> songs) override;
  std::optional<SongDetails> details(const std::shared_ptr<const OnlineInfo>& info) override;
  ChangeNotifier& coversChanged() override { return covers; }
  ChangeNotifier& artistPhotosChanged() override { return photos; }

  Notification covers;
  Notification photos;
};

/// A non-null stand-in for published online details; only `ScriptedPictures` reads it,
/// and only its presence.
std::shared_ptr<const OnlineInfo> someOnlineInfo();

/// Iterates the default main context until `done` holds (at most `limit`).
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(5));
/// Lets GTK finish what is pending: events, layout, drawing.
void settle();

class UiWorld {
 public:
  UiWorld();
  ~UiWorld();

  /// A song; `index` picks artist, album and title from the fixture names.
  static Track::Fields songFields(int index);
  /// Files `songs` into the library and waits until it shows them.
  void addSongs(std::vector<Track> songs);
  /// `count` fixture songs, with covers drawn for their albums when `withCovers`.
  void addFixtureSongs(int count, bool withCovers = true);
  /// Plays the library's songs from the first and waits until the first is current.
  void playLibrary(bool shuffle = false);
  /// A PNG of `side` pixels in a colour made from `seed`, with `text` on it.
  std::string drawCover(const std::string& name, const std::string& text, int seed, int side = 600);
  FakeAudioPlayer& heard() const { return *players.lastLoader; }

  /// The loop's scheduler, one for the process: workers of one test may still hand their
  /// results to it after the test ended.
  static GLibScheduler& loop();

  SchedulerScope scope{loop()};
  std::filesystem::path folder;
  FakeAudioPlayerFactory players;
  std::unique_ptr<platform::TagReader> tags;
  std::unique_ptr<platform::UuidGenerator> uuids;
  std::unique_ptr<platform::HttpClient> http;
  std::unique_ptr<platform::TcpConnector> tcp;
  std::unique_ptr<Library> library;
  std::unique_ptr<HarmoviaAudioHandler> engine;
  std::unique_ptr<WebSource> web;
  ScriptedPictures pictures;
  std::unique_ptr<platform::DirectoryChooser> folderChooser;
  std::unique_ptr<platform::Clipboard> clipboard;
  bool prefetchNext = true;
  bool onlineLookup = true;
  std::unique_ptr<SettingsServices> settings;
  std::vector<int> crossfadeWrites;
  int permissionAsks = 0;
  bool canRead = true;
  std::optional<platform::OpenedItem> openedAtStart;
  std::function<void(const platform::OpenedItem&)> openedHandler;
  std::unique_ptr<AppServices> services;
};

}  // namespace hv::test

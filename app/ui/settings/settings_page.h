// The settings screen: the music servers, playback, help, song info and covers, web music
// and the music folders.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/ui/settings/settings_row.h"
#include "app/ui/settings/settings_services.h"
#include "app/ui/settings/web_music_section.h"
#include "app/ui/widgets/back_pointer.h"

namespace hv {

/// Everything the user can set or manage, in one scrolling list. Keeps no state of its
/// own: every value comes from the services, shown afresh whenever the library changes,
/// a switch was changed, or the crossfade length moves. Work the page starts in a service
/// runs to its end even when the page goes; its messages appear only while the page is
/// shown. Loop thread only.
class SettingsPage : public Gtk::Box {
 public:
  static constexpr const char* kTitle = "Settings";
  static constexpr Duration kMessageShownFor = std::chrono::seconds(4);

  static constexpr const char* kPlayback = "Playback";
  static constexpr const char* kHelp = "Help";
  static constexpr const char* kSongInfo = "Song info and album covers";
  static constexpr const char* kMusicFolders = "Music folders on this computer";

  /// The slider's accessible name.
  static constexpr const char* kCrossfade = "Crossfade";
  static constexpr int kMaxCrossfadeSeconds = 12;
  static constexpr const char* kFadeWithinAlbum = "Fade between songs of one album";
  static constexpr const char* kFadeWithinAlbumText =
      "Off: the songs of an album played in order run into each other without a gap, as on "
      "the record.";
  static constexpr const char* kLevelling = "Volume levelling";
  static constexpr const char* kLevellingText =
      "Every song at the same loudness, by its ReplayGain tags. Album keeps the differences "
      "within an album played in order.";
  static constexpr const char* kPrefetch = "Download the next 2 songs ahead";
  static constexpr const char* kPrefetchText =
      "For music from your computer, the web or SSH: the next 2 songs are saved on this "
      "computer while the current one plays, so they start instantly and keep playing through dead "
      "zones. Uses up to 400 MB of storage.";
  static constexpr const char* kClearSongs = "Clear downloaded songs";
  static constexpr const char* kSongsCleared = "Downloaded songs cleared";

  static constexpr const char* kCopyLog = "Copy playback log";
  static constexpr const char* kCopyLogText =
      "If something won\u2019t play, copy this and send it to get help.";
  static constexpr const char* kLogCopied = "Playback log copied";

  static constexpr const char* kOnline = "Look up missing info and covers online";
  static constexpr const char* kOnlineText =
      "Uses MusicBrainz and the Cover Art Archive through this computer\u2019s internet "
      "connection. "
      "Covers stored in your music files are always used first.";
  static constexpr const char* kClearCovers = "Clear downloaded covers and info";
  static constexpr const char* kCoversCleared = "Downloaded covers and info cleared";

  static constexpr const char* kRemoveFolder = "Remove folder";
  static constexpr const char* kAddFolder = "Add a music folder";
  static constexpr const char* kAddFolderText =
      "Optional: music on this computer. Music on your Harmovia Server comes in through "
      "\"Music servers\" above.";
  static constexpr const char* kChooseFolder = "Choose a music folder";
  static constexpr const char* kRescan = "Rescan music folders";
  /// The accessible name of the rescan row's progress indicator.
  static constexpr const char* kScanning = "Reading music folders";
  /// The summary row's accessible name.
  static constexpr const char* kSummary = "Library summary";

  static std::string crossfadeTitle(int seconds);
  static std::string crossfadeLabel(int seconds);
  static std::string summaryText(std::size_t artists, std::size_t albums, std::size_t genres);
  static std::string readingText(std::size_t scanned, std::size_t total);
  static std::string scanFailedText(const std::string& error);
  /// The path as the library keeps it: every backslash replaced by "/".
  static std::string withForwardSlashes(std::string path);

  explicit SettingsPage(const SettingsServices& services);
  ~SettingsPage() override;

  Gtk::Scale& crossfadeSlider() { return _crossfadeSlider; }

  /// What a started piece of work reaches the page through: null once the page is gone.
  using Back = BackPointer<SettingsPage>;

 private:
  void _buildMusicServers();
  void _buildPlayback();
  void _buildHelp();
  void _buildSongInfo();
  void _buildWebMusic();
  void _buildMusicFolders();
  Gtk::Switch& _switchRow(SettingsRow& row, const std::string& name);

  /// Shows every value afresh from the services.
  void _refresh();
  /// Refreshes once the current event is handled, so that a control is never taken away
  /// inside its own handler.
  void _refreshSoon();
  void _showCrossfade(int seconds);
  void _showFolders();
  void _showLibrary();

  void _onCrossfadeMoved();
  void _onSwitch(Gtk::Switch& control, const std::function<Task<void>(bool)>& setter);
  void _onRescan();

  /// Starts `work`; once it ends, and while the page lives, its failure is said or
  /// `then` runs.
  void _start(Task<void> work, std::function<void(SettingsPage&)> then, const char* what);
  static Task<void> _finish(Task<void> work, std::shared_ptr<Back> back,
                            std::function<void(SettingsPage&)> then);
  /// Shows a message for 4 seconds, when the page is on screen.
  void _say(const std::string& message);
  bool _shown();

  void _onAddFolder();
  static Task<void> _addFolder(SettingsServices services, std::shared_ptr<Back> back);
  void _onRemoveFolder(const std::string& folder);

  const SettingsServices _s;
  std::shared_ptr<Back> _back = Back::to(this);

  Gtk::ScrolledWindow _scroller;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL};
  WebMusicSection* _webMusic = nullptr;

  SettingsRow _crossfadeRow;
  Gtk::Box _sliderLine{Gtk::ORIENTATION_HORIZONTAL, 16};
  Gtk::Scale _crossfadeSlider{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label _crossfadeLabel;
  SettingsRow _fadeWithinAlbumRow;
  Gtk::Switch* _fadeWithinAlbumSwitch = nullptr;
  SettingsRow _levellingRow;
  Gtk::ComboBoxText _levellingChoice;
  SettingsRow _prefetchRow;
  Gtk::Switch* _prefetchSwitch = nullptr;
  SettingsButtonRow _clearSongsRow;

  SettingsButtonRow _copyLogRow;

  SettingsRow _onlineRow;
  Gtk::Switch* _onlineSwitch = nullptr;
  SettingsButtonRow _clearCoversRow;

  Gtk::Box _folderRows{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::string> _shownFolders;
  bool _foldersShown = false;
  SettingsButtonRow _addFolderRow;
  SettingsRow _summaryRow;
  SettingsButtonRow _rescanRow;
  Gtk::Spinner _scanSpinner;

  bool _updating = false;
  bool _choosingFolder = false;
  TimerHandle _refreshTimer;
  Subscription _libraryListener;
  Subscription _crossfadeListener;
};

/// Builds the settings page (managed, shown) on `services`, which it copies.
Gtk::Widget* makeSettingsPage(const SettingsServices& services);

}  // namespace hv

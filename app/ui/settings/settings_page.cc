/*
 * Builds the settings sections and moves values both ways between their controls and
 * `SettingsServices`. Library changes lead through `_refreshSoon` to `_refresh`, which loads the
 * controls; crossfade changes go straight to `_showCrossfade`. In the other direction a handler
 * starts a setter through `_start`, and `_finish` reports back if the page still lives.
 * `_updating` separates the two: while it is set, handlers do not store what the page itself put
 * into a control. The `_build` methods must run before the first `_refresh`, which uses the
 * widgets they make.
 */
#include "app/ui/settings/settings_page.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/library/file_names.h"
#include "app/ui/settings/music_servers_section.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"
#include "app/ui/widgets/overlay_host.h"
#include "app/ui/widgets/page_wheel.h"

namespace hv {
namespace {

// An already finished task for a service that is not set, so that `_start` has something to await.
Task<void> nothing() {
  co_return;
}

// Asks whether music may be read, then scans; the scan belongs to the library and runs on
// when the page goes.
Task<void> rescanMusicFolders(SettingsServices services) {
  // Without a `canReadMusic` service there is nothing to ask, and the scan goes ahead.
  bool mayRead = true;
  if (services.canReadMusic) {
    auto asking = services.canReadMusic();
    mayRead = co_await std::move(asking);
  }
  // Spawned, not awaited: the caller's task ends once the scan is started. A failure of the scan
  // itself is therefore shown from the library's `scanError`, not by `_finish`.
  if (mayRead) spawn(services.library.scan(), "library scan");
}

}  // namespace

std::string SettingsPage::crossfadeTitle(int seconds) {
  return seconds == 0 ? std::string("Crossfade: off")
                      : "Crossfade: " + std::to_string(seconds) + " seconds";
}

std::string SettingsPage::crossfadeLabel(int seconds) {
  return seconds == 0 ? std::string("Off") : std::to_string(seconds) + "s";
}

std::string SettingsPage::summaryText(std::size_t artists, std::size_t albums, std::size_t genres) {
  return countText(artists, "artist", "artists") + ", " + albumCount(albums) + ", " +
         countText(genres, "genre", "genres");
}

std::string SettingsPage::readingText(std::size_t scanned, std::size_t total) {
  return scanProgressText(scanned, total);
}

std::string SettingsPage::scanFailedText(const std::string& error) {
  return "Last scan failed: " + error;
}

// Gives both spellings of a path one form for comparing: "D:\Music" and "D:/Music" both become
// "D:/Music".
std::string SettingsPage::withForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

SettingsPage::SettingsPage(const SettingsServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _s(services),
      _crossfadeRow("media-playlist-shuffle-symbolic", crossfadeTitle(0)),
      _fadeWithinAlbumRow("media-playlist-consecutive-symbolic", kFadeWithinAlbum,
                          kFadeWithinAlbumText),
      _levellingRow("audio-volume-medium-symbolic", kLevelling, kLevellingText),
      _prefetchRow("folder-download-symbolic", kPrefetch, kPrefetchText),
      _clearSongsRow("edit-clear-all-symbolic", kClearSongs),
      _copyLogRow("edit-copy-symbolic", kCopyLog, kCopyLogText),
      _onlineRow("network-workgroup-symbolic", kOnline, kOnlineText),
      _clearCoversRow("user-trash-symbolic", kClearCovers),
      _addFolderRow("folder-new-symbolic", kAddFolder, kAddFolderText),
      _summaryRow("folder-music-symbolic", songCount(0)),
      _rescanRow("view-refresh-symbolic", kRescan) {
  setAccessibleName(*this, kTitle);
  auto* heading = label(kTitle, "page-title");
  heading->set_xalign(0);
  heading->set_margin_start(24);
  heading->set_margin_top(20);
  heading->set_margin_bottom(8);
  pack_start(*heading, Gtk::PACK_SHRINK);

  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.add(_body);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);

  // The order of these calls is the order of the sections on the page.
  _buildMusicServers();
  _buildPlayback();
  _buildHelp();
  _buildSongInfo();
  _buildWebMusic();
  _buildMusicFolders();
  // Room at the end, so the last row can be scrolled clear of the mini player.
  auto* end = Gtk::make_managed<Gtk::Box>();
  end->set_size_request(-1, 96);
  _body.pack_start(*end, Gtk::PACK_SHRINK);
  // Comes before `_refresh`, which hides the scan spinner when no scan runs; a later `show_all`
  // would show it again.
  show_all();

  _libraryListener = _s.library.addListener([this] { _refreshSoon(); });
  _crossfadeListener =
      _s.crossfadeSeconds.subscribe([this](int seconds) { _showCrossfade(seconds); });
  _refresh();
}

SettingsPage::~SettingsPage() {
  // Tasks that still run share `_back` and find a null owner instead of a deleted page.
  _back->owner = nullptr;
}

void SettingsPage::_buildMusicServers() {
  // With no music servers service the page simply has no such section.
  if (!_s.musicServers) return;
  auto* section = Gtk::make_managed<MusicServersSection>(
      *_s.musicServers, _s.deviceName, [this](const std::string& message) { _say(message); });
  // The section shows its parts itself; some wait for a computer's state.
  section->set_no_show_all(true);
  section->show();
  _body.pack_start(*section, Gtk::PACK_SHRINK);
}

void SettingsPage::_buildPlayback() {
  _body.pack_start(*sectionHeading(kPlayback), Gtk::PACK_SHRINK);
  _body.pack_start(_crossfadeRow, Gtk::PACK_SHRINK);
  _crossfadeSlider.set_range(0, kMaxCrossfadeSeconds);
  _crossfadeSlider.set_increments(1, 1);
  _crossfadeSlider.set_digits(0);
  // Dragging is rounded to whole seconds: positions of 3.2 and 3.4 both give 3, so moving between
  // them reports no change.
  _crossfadeSlider.set_round_digits(0);
  _crossfadeSlider.set_draw_value(false);
  _crossfadeSlider.set_hexpand(true);
  setAccessibleName(_crossfadeSlider, kCrossfade);
  leaveWheelToPage(_crossfadeSlider);
  _crossfadeSlider.signal_value_changed().connect([this] { _onCrossfadeMoved(); });
  _crossfadeLabel.set_width_chars(4);
  _crossfadeLabel.set_xalign(1);
  _sliderLine.set_margin_start(68);
  _sliderLine.set_margin_end(24);
  _sliderLine.pack_start(_crossfadeSlider, Gtk::PACK_EXPAND_WIDGET);
  _sliderLine.pack_start(_crossfadeLabel, Gtk::PACK_SHRINK);
  _body.pack_start(_sliderLine, Gtk::PACK_SHRINK);

  // The row exists only when the service offers this value. Otherwise `_fadeWithinAlbumSwitch`
  // stays null, which `_refresh` checks before using it.
  if (_s.fadeWithinAlbum) {
    _fadeWithinAlbumSwitch = &_switchRow(_fadeWithinAlbumRow, kFadeWithinAlbum);
    // This signal fires for changes made by code too, so `_onSwitch` relies on `_updating` to tell
    // them from the user's.
    _fadeWithinAlbumSwitch->property_active().signal_changed().connect(
        [this] { _onSwitch(*_fadeWithinAlbumSwitch, _s.setFadeWithinAlbum); });
    _body.pack_start(_fadeWithinAlbumRow, Gtk::PACK_SHRINK);
  }

  if (_s.levelling) {
    // The ids are the values of platform::Levelling.
    _levellingChoice.append("0", "Off");
    _levellingChoice.append("1", "Song");
    _levellingChoice.append("2", "Album");
    _levellingChoice.set_valign(Gtk::ALIGN_CENTER);
    setAccessibleName(_levellingChoice, kLevelling);
    _levellingChoice.signal_changed().connect([this] {
      const auto id = _levellingChoice.get_active_id();
      // The id is empty when no entry is active, and `std::stoi` would throw on it. Choosing
      // "Album" gives the id "2", which is cast to the enum value 2.
      if (_updating || id.empty() || !_s.setLevelling) return;
      _start(_s.setLevelling(static_cast<platform::Levelling>(std::stoi(id))), nullptr,
             "levelling setting");
    });
    _levellingRow.setEnd(_levellingChoice);
    _body.pack_start(_levellingRow, Gtk::PACK_SHRINK);
  }

  _prefetchSwitch = &_switchRow(_prefetchRow, kPrefetch);
  _prefetchSwitch->property_active().signal_changed().connect(
      [this] { _onSwitch(*_prefetchSwitch, _s.setPrefetchNext); });
  _body.pack_start(_prefetchRow, Gtk::PACK_SHRINK);

  _clearSongsRow.signal_clicked().connect([this] {
    auto clearing = _s.clearDownloadedSongs ? _s.clearDownloadedSongs() : nothing();
    // The follow-up gets the page as an argument instead of capturing `this`, because the work may
    // finish after the page is gone; `_finish` calls it only with a live page.
    _start(
        std::move(clearing), [](SettingsPage& page) { page._say(kSongsCleared); },
        "clearing downloaded songs");
  });
  _body.pack_start(_clearSongsRow, Gtk::PACK_SHRINK);
}

void SettingsPage::_buildHelp() {
  _body.pack_start(*sectionHeading(kHelp), Gtk::PACK_SHRINK);
  _copyLogRow.signal_clicked().connect([this] {
    // Copying happens at once, without a task, so its failure is caught here; the return keeps the
    // success message from following the error.
    try {
      _s.clipboard.setText(_s.playLogText ? _s.playLogText() : std::string());
    } catch (const std::exception& error) {
      _say(error.what());
      return;
    }
    _say(kLogCopied);
  });
  _body.pack_start(_copyLogRow, Gtk::PACK_SHRINK);
}

void SettingsPage::_buildSongInfo() {
  _body.pack_start(*sectionHeading(kSongInfo), Gtk::PACK_SHRINK);
  _onlineSwitch = &_switchRow(_onlineRow, kOnline);
  _onlineSwitch->property_active().signal_changed().connect(
      [this] { _onSwitch(*_onlineSwitch, _s.setOnlineLookup); });
  _body.pack_start(_onlineRow, Gtk::PACK_SHRINK);
  _clearCoversRow.signal_clicked().connect([this] {
    auto clearing = _s.clearDownloadedCovers ? _s.clearDownloadedCovers() : nothing();
    _start(
        std::move(clearing), [](SettingsPage& page) { page._say(kCoversCleared); },
        "clearing downloaded covers");
  });
  _body.pack_start(_clearCoversRow, Gtk::PACK_SHRINK);
}

void SettingsPage::_buildWebMusic() {
  _webMusic =
      Gtk::make_managed<WebMusicSection>(_s, [this](const std::string& message) { _say(message); });
  _body.pack_start(*_webMusic, Gtk::PACK_SHRINK);
}

void SettingsPage::_buildMusicFolders() {
  _body.pack_start(*sectionHeading(kMusicFolders), Gtk::PACK_SHRINK);
  _body.pack_start(_folderRows, Gtk::PACK_SHRINK);
  _addFolderRow.signal_clicked().connect([this] { _onAddFolder(); });
  _body.pack_start(_addFolderRow, Gtk::PACK_SHRINK);
  setAccessibleName(_summaryRow, kSummary);
  _body.pack_start(_summaryRow, Gtk::PACK_SHRINK);
  _scanSpinner.set_size_request(24, 24);
  setAccessibleName(_scanSpinner, kScanning);
  // The spinner sits in the row for good; `_showLibrary` shows and hides it as scans start and
  // end.
  _rescanRow.row().setEnd(_scanSpinner);
  _rescanRow.signal_clicked().connect([this] { _onRescan(); });
  _body.pack_start(_rescanRow, Gtk::PACK_SHRINK);
}

// The row's widget tree owns the switch; the reference returned is good only as long as the row
// keeps it.
Gtk::Switch& SettingsPage::_switchRow(SettingsRow& row, const std::string& name) {
  auto* control = Gtk::make_managed<Gtk::Switch>();
  setAccessibleName(*control, name);
  row.setEnd(*control);
  return *control;
}

void SettingsPage::_refresh() {
  _showCrossfade(_s.crossfadeSeconds.value());
  // Loading a control fires its change signal. If a switch is off and the stored value is on,
  // `set_active(true)` would, without this flag, call the setter with the value just read.
  _updating = true;
  _prefetchSwitch->set_active(_s.prefetchNext);
  if (_fadeWithinAlbumSwitch) _fadeWithinAlbumSwitch->set_active(_s.fadeWithinAlbum->value());
  if (_s.levelling)
    _levellingChoice.set_active_id(std::to_string(static_cast<int>(_s.levelling->value())));
  _onlineSwitch->set_active(_s.onlineLookup);
  _updating = false;
  _webMusic->refresh();
  _showFolders();
  _showLibrary();
}

void SettingsPage::_refreshSoon() {
  // Gathers a burst of changes: if the library reports ten in one turn of the loop, the first sets
  // the timer, the other nine return here, and one refresh shows them all.
  if (_refreshTimer) return;
  _refreshTimer = currentScheduler().after(Duration::zero(), [this] {
    // Cleared before the refresh, so a change reported during it can schedule another one.
    _refreshTimer = TimerHandle();
    _refresh();
  });
}

void SettingsPage::_showCrossfade(int seconds) {
  _crossfadeRow.setTitle(crossfadeTitle(seconds));
  setAccessibleName(_crossfadeRow, crossfadeTitle(seconds));
  // The earlier value is put back rather than set to false, so a call made while `_updating` is
  // already set does not end the outer guard early.
  const bool wasUpdating = std::exchange(_updating, true);
  _crossfadeSlider.set_value(std::clamp(seconds, 0, kMaxCrossfadeSeconds));
  _updating = wasUpdating;
  // Set here as well as in `_onCrossfadeMoved`, because the slider sends no signal when its value
  // stays the same. It starts at 0, so a stored 0 would otherwise leave the label empty. Reading
  // the slider back gives the clamped value.
  _crossfadeLabel.set_text(
      crossfadeLabel(static_cast<int>(std::lround(_crossfadeSlider.get_value()))));
}

void SettingsPage::_showFolders() {
  const auto& folders = _s.library.desktopFolders();
  // Library changes such as scan progress come here too; an unchanged list keeps its rows, and
  // with them the keyboard focus. `_foldersShown` tells a list that has not been shown yet from
  // one shown empty.
  if (_foldersShown && folders == _shownFolders) return;
  _foldersShown = true;
  _shownFolders = folders;
  // `get_children` returns its own list, so destroying rows does not disturb the loop.
  for (auto* row : _folderRows.get_children()) gtk_widget_destroy(row->gobj());
  for (const auto& folder : folders) {
    const std::string shown = readableName(folder);
    auto* row = Gtk::make_managed<SettingsRow>("folder-symbolic", shown);
    setAccessibleName(*row, shown);
    row->title().set_lines(2);
    row->title().set_ellipsize(Pango::ELLIPSIZE_END);
    auto* remove = iconButton("user-trash-symbolic", 24, kRemoveFolder);
    // Captures the path as stored, not the readable name, since removal looks for an exact match.
    remove->signal_clicked().connect([this, folder] { _onRemoveFolder(folder); });
    row->setEnd(*remove);
    _folderRows.pack_start(*row, Gtk::PACK_SHRINK);
    row->show();
  }
}

void SettingsPage::_showLibrary() {
  const auto& library = _s.library;
  const auto& index = *library.index();
  _summaryRow.setTitle(songCount(index.tracks().size()));
  _summaryRow.setText(
      summaryText(index.artists().size(), index.albums().size(), index.genres().size()));
  auto& rescan = _rescanRow.row();
  if (library.scanning()) {
    rescan.setText(readingText(library.scanned(), library.scanTotal()));
    _scanSpinner.show();
    _scanSpinner.start();
  } else {
    // The last scan's error stays on the row until the library drops it or a new scan replaces it
    // with progress; with no error the text is cleared.
    rescan.setText(library.scanError() ? scanFailedText(*library.scanError()) : std::string());
    _scanSpinner.stop();
    _scanSpinner.hide();
  }
}

void SettingsPage::_onCrossfadeMoved() {
  const int seconds = static_cast<int>(std::lround(_crossfadeSlider.get_value()));
  // Done before the guard, so the label follows the slider even when code moves it; only the
  // user's moves go on to be stored.
  _crossfadeLabel.set_text(crossfadeLabel(seconds));
  if (_updating || !_s.setCrossfadeSeconds) return;
  _start(_s.setCrossfadeSeconds(seconds), nullptr, "crossfade setting");
}

void SettingsPage::_onSwitch(Gtk::Switch& control, const std::function<Task<void>(bool)>& setter) {
  if (_updating) return;
  if (!setter) {
    // With no setter the choice cannot be kept, so a refresh puts the switch back to the stored
    // value. It is deferred so as not to change the switch inside its own change signal.
    _refreshSoon();
    return;
  }
  _start(
      setter(control.get_active()), [](SettingsPage& page) { page._refreshSoon(); },
      "switch setting");
}

void SettingsPage::_onRescan() {
  // While a scan runs the row only shows its progress.
  if (_s.library.scanning()) return;
  _start(rescanMusicFolders(_s), nullptr, "rescan");
}

void SettingsPage::_onAddFolder() {
  // Allows one folder chooser at a time; `_addFolder` lifts this once the chooser has closed,
  // whether it gave a folder or failed.
  if (_choosingFolder) return;
  _choosingFolder = true;
  spawn(_addFolder(_s, _back), "adding a music folder");
}

// Static, with the services held by value, so a folder picked after the page has gone is still
// added. The page is needed only for the flag and the message.
Task<void> SettingsPage::_addFolder(SettingsServices services, std::shared_ptr<Back> back) {
  std::optional<std::string> picked;
  std::optional<std::string> failure;
  try {
    std::string title = kChooseFolder;
    auto choosing = services.directoryChooser.chooseDirectory(std::move(title));
    picked = co_await std::move(choosing);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (back->owner) back->owner->_choosingFolder = false;
  // No folder or an empty one means nothing was chosen, which ends without a message. After a
  // failed chooser this part is skipped, so `failure` keeps the chooser's error.
  if (!failure && picked && !picked->empty() && services.setDesktopFolders) {
    const std::string folder = withForwardSlashes(*picked);
    // A copy of the list as it is now, read after the chooser has closed, so changes made while it
    // was open are kept.
    auto folders = services.library.desktopFolders();
    // A folder already listed, however its slashes were written, is not added again.
    const bool listed = std::any_of(folders.begin(), folders.end(), [&](const std::string& one) {
      return withForwardSlashes(one) == folder;
    });
    if (listed) co_return;
    folders.push_back(folder);
    auto setting = services.setDesktopFolders(std::move(folders));
    try {
      co_await std::move(setting);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (failure && back->owner) back->owner->_say(*failure);
}

void SettingsPage::_onRemoveFolder(const std::string& folder) {
  if (!_s.setDesktopFolders) return;
  auto folders = _s.library.desktopFolders();
  // Works on a copy and removes each entry equal to `folder`; slashes are compared as written
  // here, unlike when adding.
  std::erase(folders, folder);
  _start(_s.setDesktopFolders(std::move(folders)), nullptr, "removing a music folder");
}

// Runs `work` to its end whatever happens to the page, then either shows the error or calls
// `then`. A null `then` means success is silent.
void SettingsPage::_start(Task<void> work, std::function<void(SettingsPage&)> then,
                          const char* what) {
  spawn(_finish(std::move(work), _back, std::move(then)), what);
}

Task<void> SettingsPage::_finish(Task<void> work, std::shared_ptr<Back> back,
                                 std::function<void(SettingsPage&)> then) {
  std::optional<std::string> failure;
  try {
    co_await std::move(work);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The owner is looked up only after the await, as the page may have been destroyed meanwhile;
  // the result is then dropped, though the work itself is done.
  SettingsPage* page = back->owner;
  if (!page) co_return;
  if (failure)
    page->_say(*failure);
  else if (then)
    then(*page);
}

void SettingsPage::_say(const std::string& message) {
  // A message for a page that is not on screen is dropped, not kept for later. Otherwise
  // `showMessage` is preferred, then the overlay host around the page; with neither, nothing is
  // shown.
  if (!_shown()) return;
  if (_s.showMessage) {
    _s.showMessage(message, kMessageShownFor);
  } else if (auto* host = OverlayHost::of(*this)) {
    host->messageBar().show(message, kMessageShownFor);
  }
}

bool SettingsPage::_shown() {
  return get_mapped();
}

Gtk::Widget* makeSettingsPage(const SettingsServices& services) {
  // The page is managed, so the container it is added to takes over its lifetime.
  auto* page = Gtk::make_managed<SettingsPage>(services);
  page->show();
  return page;
}

}  // namespace hv

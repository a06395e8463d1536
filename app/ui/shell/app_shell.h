// The one screen that is always there: the rail, the selected destination's page, the
// scan progress, the mini player, and the work that starts with the interface.
#pragma once

#include <gtkmm.h>

#include <array>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/ui/app_services.h"
#include "app/ui/shell/mini_player.h"
#include "app/ui/shell/navigation_rail.h"
#include "app/ui/shell/shortcuts.h"
#include "app/ui/widgets/navigator.h"

namespace hv {

class NowPlayingPage;

/// Seven destinations, all kept alive; destinations 1 to 6 each in a navigator of their
/// own. Checks that music can be read, plays an item opened from outside, looks for music
/// folders that came or went every 15 seconds and on return to the foreground, and handles
/// the keyboard shortcuts and the back action. Loop thread only.
class AppShell : public Gtk::Box {
 public:
  static constexpr Duration kDriveCheckEvery = std::chrono::seconds(15);
  static constexpr const char* kDefaultPlayerMessage = "Harmovia is now your default music player.";
  /// Followed by the error's sentence.
  static constexpr const char* kCouldNotPlay = "Couldn\u2019t play that: ";
  static constexpr const char* kWebAddressesUnavailable = "Web addresses can\u2019t be played yet.";

  explicit AppShell(AppServices& services);
  ~AppShell() override;

  /// The rail's handler: selects `index`, or takes its navigator back to its first page
  /// when it is already selected.
  void select(int index);
  int selected() const { return _selected; }
  /// The navigator of destination 1 to 6.
  Navigator& navigator(int index) { return *_navigators.at(index); }
  NowPlayingPage& nowPlayingPage() { return *_nowPlaying; }
  NavigationRail& rail() { return _rail; }
  MiniPlayer& miniPlayer() { return _mini; }
  Gtk::ProgressBar& scanProgress() { return _scanProgress; }

  /// Handles a back request; never closes the application.
  void back();
  /// Moves the keyboard from the rail to the page shown, or from elsewhere to the rail's
  /// current item; nothing while a sheet is open over them.
  void otherPane();
  /// Runs a shortcut's command.
  void run(ShellCommand command);
  void playPause();
  /// Plays an item handed over from outside ("uri", maybe "name").
  Task<void> openItem(platform::OpenedItem item);
  /// Rescans when the music folders found differ from the library's.
  Task<void> checkUsb();
  bool canRead() const { return _canRead; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  /// Shows `message` in the message bar for 6 seconds, replacing the one shown.
  void _snack(const std::string& message);
  Task<void> _startup();
  Task<void> _ensurePermission();
  bool _onKey(GdkEventKey* event);
  bool _onButton(GdkEventButton* event);
  void _showSelected();
  void _followScan();
  bool _onScreen();
  void _start(Task<void> task, const char* what);

  AppServices& _s;
  int _selected = 0;
  bool _canRead = false;
  NavigationRail _rail;
  Gtk::Separator _divider{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::ProgressBar _scanProgress;
  Gtk::Stack _pages;
  NowPlayingPage* _nowPlaying = nullptr;
  std::array<Navigator*, 7> _navigators{};
  Gtk::Box _miniSlot;
  MiniPlayer _mini;
  TimerHandle _driveTimer;
  Subscription _libraryListener;
  sigc::connection _keyConnection;
  sigc::connection _buttonConnection;
  sigc::connection _activeConnection;
  Subscription _opened;
  TaskScope _tasks;
};

}  // namespace hv

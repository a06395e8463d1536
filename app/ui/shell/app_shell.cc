/*
 * Lays out the shell, switches between destinations and turns keys, mouse buttons and commands
 * into player calls or page changes. A choice made on the rail, the mini player or by going back
 * passes through select() to _showSelected(), which brings the rail, the page stack and the mini
 * player's slot in line with _selected. Player calls and folder checks run as tasks held by
 * _tasks. The key, button and foreground handlers belong to the window the shell sits in, so they
 * are connected anew whenever that window changes.
 */
#include "app/ui/shell/app_shell.h"

#include <algorithm>

#include "app/ui/now_playing/now_playing_page.h"
#include "app/ui/shell/destinations.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"
#include "app/ui/widgets/overlay_host.h"

namespace hv {
namespace {

// The mouse's "back" thumb button.
constexpr guint kBackButton = 8;

}  // namespace

AppShell::AppShell(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _s(services), _mini(services, [this] { select(0); }) {
  get_style_context()->add_class("app-shell");
  pack_start(_rail, Gtk::PACK_SHRINK);
  _divider.get_style_context()->add_class("divider");
  _divider.show();
  pack_start(_divider, Gtk::PACK_SHRINK);

  _scanProgress.get_style_context()->add_class("thin");
  // _followScan() alone decides when the bar shows; otherwise a show_all() further up would reveal
  // it while nothing is being read.
  _scanProgress.set_no_show_all(true);
  _scanProgress.set_show_text(true);
  _column.pack_start(_scanProgress, Gtk::PACK_SHRINK);

  _pages.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  // The stack asks for the size of the visible page only; otherwise the largest page would set the
  // minimum size for all of them.
  _pages.set_hhomogeneous(false);
  _pages.set_vhomogeneous(false);
  _nowPlaying = Gtk::make_managed<NowPlayingPage>(services);
  _pages.add(*_nowPlaying);
  // Starts at 1 because destination 0 has no firstPage. _navigators[0] therefore stays null, and
  // code that indexes the array by _selected must rule out 0 first.
  for (int index = 1; index < static_cast<int>(kDestinations.size()); ++index) {
    auto* navigator = Gtk::make_managed<Navigator>(*kDestinations[index].firstPage(services));
    navigator->show();
    _pages.add(*navigator);
    _navigators[index] = navigator;
  }
  _pages.show();
  _column.pack_start(_pages, Gtk::PACK_EXPAND_WIDGET);
  _miniSlot.pack_start(_mini, Gtk::PACK_EXPAND_WIDGET);
  _column.pack_start(_miniSlot, Gtk::PACK_SHRINK);
  _column.show();
  pack_start(_column, Gtk::PACK_EXPAND_WIDGET);

  _rail.signalSelect().connect(sigc::mem_fun(*this, &AppShell::select));
  _libraryListener = _s.library.addListener([this] { _followScan(); });
  // Called once by hand so that a scan already under way shows its bar from the start.
  _followScan();
  _showSelected();
  show();

  // Items opened while the application runs come here; then the start-up work and the
  // periodic look for music folders that came or went.
  if (_s.onOpened)
    _opened = _s.onOpened(
        [this](const platform::OpenedItem& item) { _start(openItem(item), "opened item"); });
  // This sets _canRead. Until then checkUsb() returns at once, so an early timer tick starts no
  // scan.
  _start(_startup(), "interface start-up");
  _driveTimer = currentScheduler().every(kDriveCheckEvery,
                                         [this] { _start(checkUsb(), "music folder check"); });
}

AppShell::~AppShell() {
  // The window can outlive the shell, and the foreground handler is a lambda with a bare `this`
  // that sigc++ cannot track. Disconnecting keeps it from running on a destroyed shell.
  _keyConnection.disconnect();
  _buttonConnection.disconnect();
  _activeConnection.disconnect();
}

void AppShell::_start(Task<void> task, const char* what) {
  // _tasks is the last member declared, so it is destroyed before the widgets and other members
  // that its tasks use.
  _tasks.spawn(std::move(task), what);
}

// An index outside the table is ignored. Choosing 4 while 4 is shown takes that navigator to its
// first page; choosing 0 while 0 is shown does nothing, as that entry is null.
void AppShell::select(int index) {
  if (index < 0 || index >= static_cast<int>(kDestinations.size())) return;
  if (index == _selected) {
    if (_navigators[index]) _navigators[index]->popToFirst();
    return;
  }
  _selected = index;
  _showSelected();
}

void AppShell::_showSelected() {
  _rail.setSelected(_selected);
  if (_selected == 0)
    _pages.set_visible_child(*_nowPlaying);
  else
    _pages.set_visible_child(*_navigators[_selected]);
  // Hides the slot, not _mini, because the mini player sets its own visibility by whether there is
  // a song. It appears only when both agree.
  _miniSlot.set_visible(_selected != 0);
}

// Takes one step per request: first the top sheet, then a page of the current navigator, then the
// return to destination 0. With no sheet open on destination 0, nothing happens.
void AppShell::back() {
  if (auto* host = OverlayHost::of(*this); host && host->closeTopSheet()) return;
  if (_selected != 0 && _navigators[_selected]->pop()) return;
  if (_selected != 0) select(0);
}

void AppShell::otherPane() {
  if (auto* host = OverlayHost::of(*this); host && host->topSheet()) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  Gtk::Widget* page = _pages.get_visible_child();
  // Asks whether the focus lies inside the rail. With no focus at all, or with focus in the mini
  // player, the rail's selected item takes it.
  if (focus && focus->is_ancestor(_rail) && page)
    page->child_focus(Gtk::DIR_TAB_FORWARD);
  else
    _rail.item(_selected).grab_focus();
}

void AppShell::playPause() {
  if (_s.player.mediaSession.playbackState.value().playing)
    _start(_s.player.pause(), "pause");
  else
    _start(_s.player.play(), "play");
}

void AppShell::run(ShellCommand command) {
  switch (command) {
    case ShellCommand::playPause:
      playPause();
      break;
    case ShellCommand::play:
      _start(_s.player.play(), "play");
      break;
    case ShellCommand::pause:
      _start(_s.player.pause(), "pause");
      break;
    case ShellCommand::next:
      _start(_s.player.skipToNext(), "next song");
      break;
    case ShellCommand::previous:
      _start(_s.player.skipToPrevious(), "previous song");
      break;
    case ShellCommand::back:
      back();
      break;
    case ShellCommand::otherPane:
      otherPane();
      break;
  }
}

void AppShell::_followScan() {
  const bool scanning = _s.library.scanning();
  const bool show = scanning || _s.library.measuring();
  _scanProgress.set_visible(show);
  // A scan wins over loudness measuring: while both run, the numbers and the words are the scan's.
  if (!show) return;
  // Words over every screen, not only a line: what is read, and how far it is.
  const std::size_t done = scanning ? _s.library.scanned() : _s.library.measured();
  const std::size_t total = scanning ? _s.library.scanTotal() : _s.library.measureTotal();
  const std::string text =
      scanning ? scanProgressText(done, total) : loudnessProgressText(done, total);
  _scanProgress.set_text(text);
  setAccessibleName(_scanProgress, text);
  // Without a total there is no fraction to show, so the bar only moves a little at each notice.
  // Otherwise 30 of 120 gives 0.25, and a count past the total stays at 1.0.
  if (total == 0)
    _scanProgress.pulse();
  else
    _scanProgress.set_fraction(
        std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
}

bool AppShell::_onScreen() {
  auto* top = get_toplevel();
  // get_toplevel() gives the topmost ancestor even when that is no window, so a shell taken out of
  // its window still gets a widget here; only this check tells the two apart.
  return top && top->get_is_toplevel();
}

void AppShell::_snack(const std::string& message) {
  if (!_onScreen()) return;
  if (auto* host = OverlayHost::of(*this)) host->messageBar().show(message);
}

void AppShell::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // Disconnecting comes first, so a move between windows leaves no handler on the old one. After
  // removal from a window there is nothing to connect to and all three stay off.
  _keyConnection.disconnect();
  _buttonConnection.disconnect();
  _activeConnection.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  // On the window, before it hands the key to the focused widget, so Space means
  // play/pause wherever the focus is (a text field keeps the keys it uses).
  _keyConnection =
      window->signal_key_press_event().connect(sigc::mem_fun(*this, &AppShell::_onKey), false);
  window->add_events(Gdk::BUTTON_PRESS_MASK);
  _buttonConnection = window->signal_button_press_event().connect(
      sigc::mem_fun(*this, &AppShell::_onButton), false);
  // Back in the foreground: look for music folders that came or went.
  _activeConnection = window->property_is_active().signal_changed().connect([this, window] {
    // The property also changes when the window loses the foreground; only gaining it starts a
    // check.
    if (window->property_is_active()) _start(checkUsb(), "music folder check");
  });
}

bool AppShell::_onKey(GdkEventKey* event) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool typing = focus && (GTK_IS_EDITABLE(focus->gobj()) || GTK_IS_TEXT_VIEW(focus->gobj()));
  if (event->keyval == GDK_KEY_Escape) {
    auto* host = OverlayHost::of(*this);
    // With no sheet to close, Escape is passed on to the window's usual handling.
    return host && host->closeTopSheet();
  }
  // A text field has the first say: Ctrl+Left is a word back there, not the previous
  // song. Only the keys it leaves reach the shortcuts.
  if (typing && gtk_window_propagate_key_event(window->gobj(), event)) return true;
  auto command = shellCommandFor(event->keyval, static_cast<GdkModifierType>(event->state), typing);
  if (!command) return false;
  run(*command);
  return true;
}

bool AppShell::_onButton(GdkEventButton* event) {
  // A double click also brings a GDK_2BUTTON_PRESS event after its two presses; leaving that out
  // makes it two steps back, not three.
  if (event->type != GDK_BUTTON_PRESS || event->button != kBackButton) return false;
  back();
  return true;
}

}  // namespace hv

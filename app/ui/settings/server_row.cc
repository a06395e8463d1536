/*
 * Shows one computer's state as a settings row and passes clicks on to the actions it was given.
 * The owner calls `update` with the latest status, from which come the icon's tint, the dot, the
 * status line and the sync button's sensitivity; the test flag separately picks the button or the
 * spinner. `setRelay` changes only the title. Both can be called repeatedly with the same values.
 */
#include "app/ui/settings/server_row.h"

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/counts.h"

namespace hv {
namespace {

constexpr int kButtonIcon = 24;
constexpr int kSpinnerPixels = 24;

void setClass(Gtk::Widget& widget, const char* name, bool on) {
  auto style = widget.get_style_context();
  if (on)
    style->add_class(name);
  else
    style->remove_class(name);
}

}  // namespace

std::string ServerRow::onlineWithSongs(std::int64_t songs) {
  return "Online \u00b7 " + songCount(songs) + " in your library";
}

// The first match wins: a running sync hides an old error, and an error hides the online state. A
// syncing computer with no progress text yet shows `kConnecting`. When online, the song count is
// added only if it is known.
std::string ServerRow::statusText(const ServerStatus* status) {
  if (!status) return kChecking;
  if (status->syncing) return status->progress.value_or(kConnecting);
  if (status->error) return *status->error;
  if (status->online && status->relayed)
    return status->songs ? std::string(kOnlineRelayed) + " \u00b7 " + songCount(*status->songs) +
                               " in your library"
                         : kOnlineRelayed;
  if (status->online) return status->songs ? onlineWithSongs(*status->songs) : kOnline;
  return kOffline;
}

ServerRow::ServerRow(const PairedServer& server, Actions actions)
    : SettingsRow("computer-symbolic", server.name), _server(server) {
  setAccessibleName(*this, server.name);
  _dot.get_style_context()->add_class("status-dot");
  setTextLead(_dot);

  _sync = iconButton("view-refresh-symbolic", kButtonIcon, kSync);
  // Each action must be set, since a click calls it without a check.
  _sync->signal_clicked().connect(std::move(actions.sync));
  _test = iconButton("network-transmit-receive-symbolic", kButtonIcon, kTest);
  _test->signal_clicked().connect(std::move(actions.test));
  auto* remove = iconButton("user-trash-symbolic", kButtonIcon, kRemove);
  remove->signal_clicked().connect(std::move(actions.remove));

  // The spinner takes the button's place, so nothing in the row moves.
  _testing.set_size_request(kSpinnerPixels, kSpinnerPixels);
  _testing.set_halign(Gtk::ALIGN_CENTER);
  _testing.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(_testing, kTesting);
  _testPlace.add(*_test);
  _testPlace.add(_testing);
  // A stack switches only to a child that is visible, so both must be shown before `update`
  // chooses one.
  _testPlace.show_all();

  _buttons.pack_start(*_sync, Gtk::PACK_SHRINK);
  _buttons.pack_start(_testPlace, Gtk::PACK_SHRINK);
  _buttons.pack_start(*remove, Gtk::PACK_SHRINK);
  setEnd(_buttons);
  update(nullptr, false);
}

void ServerRow::setRelay(const std::string& name) {
  // `_relay` starts empty, so a first call with an empty name keeps the constructor's title. For
  // "Den" and "east" the title becomes "Den · relay east"; an empty name later restores "Den".
  if (name == _relay) return;
  _relay = name;
  setTitle(name.empty() ? _server.name : _server.name + " \u00b7 relay " + name);
}

void ServerRow::update(const ServerStatus* status, bool testing) {
  const bool online = status && status->online;
  setClass(image(), "primary", online);
  setClass(_dot, "online", online);
  // With no status the dot has neither class, so a computer not yet checked does not look offline.
  setClass(_dot, "offline", status && !status->online);
  setText(statusText(status));
  _sync->set_sensitive(!(status && status->syncing));
  if (testing) {
    _testPlace.set_visible_child(_testing);
    _testing.start();
  } else {
    _testPlace.set_visible_child(*_test);
    _testing.stop();
  }
}

}  // namespace hv

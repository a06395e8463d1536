/*
 * Keeps one row per paired computer in step with `MusicServers` and starts the work its buttons
 * ask for. Changes arrive through the listener and end in `_show`, which remakes the rows only for
 * a different list and then gives each its status, relay name and test flag. Mapping the section
 * starts the periodic check and unmapping stops it. Work is spawned on the service; a test also
 * comes back through `_back` to report and clear its flag.
 */
#include "app/ui/settings/music_servers_section.h"

#include <algorithm>

#include "app/ui/library/page_parts.h"
#include "app/ui/settings/add_server_page.h"
#include "app/ui/settings/remove_server_dialog.h"
#include "app/ui/widgets/counts.h"

namespace hv {

std::string MusicServersSection::answered(const std::string& name, std::int64_t songs) {
  return name + " answered: " + songCount(songs) + " ready.";
}

MusicServersSection::MusicServersSection(MusicServers& servers,
                                         std::function<std::string()> deviceName,
                                         std::function<void(const std::string&)> say)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _servers(servers),
      _deviceName(std::move(deviceName)),
      _say(std::move(say)),
      _clock(currentScheduler()),
      _addRow("list-add-symbolic", kAdd, kAddText) {
  pack_start(*sectionHeading(kTitle), Gtk::PACK_SHRINK);
  pack_start(_rowsBox, Gtk::PACK_SHRINK);
  _addRow.signal_clicked().connect(sigc::mem_fun(*this, &MusicServersSection::_openPairing));
  pack_start(_addRow, Gtk::PACK_SHRINK);
  // The settings page keeps its `show_all` out of this section, so the box is shown here and each
  // row in `_show`.
  _rowsBox.show();
  _serversListener = _servers.addListener([this] { _show(); });
  _show();
}

MusicServersSection::~MusicServersSection() {
  _back->owner = nullptr;
}

void MusicServersSection::on_map() {
  Gtk::Box::on_map();
  _refresh();
  _refreshTimer = _clock.every(kRefreshEvery, [this] { _refresh(); });
}

void MusicServersSection::on_unmap() {
  // Leaves no timer running for a hidden section; the next `on_map` checks at once and starts a
  // new one.
  _refreshTimer.cancel();
  Gtk::Box::on_unmap();
}

void MusicServersSection::_refresh() {
  // The check belongs to the computers: cut short, it could leave a computer that is no
  // longer paired dropped from the list but not from the stored list or the library.
  _servers.spawn(_servers.refreshStatus(), "checking the computers");
}

void MusicServersSection::_show() {
  const auto servers = _servers.servers();
  // Lengths count as well as contents: with rows for A and B, a list of A, B and C is different,
  // and all the rows are remade.
  const bool same = std::equal(
      servers.begin(), servers.end(), _rows.begin(), _rows.end(),
      [](const PairedServer& server, ServerRow* row) { return row->server() == server; });
  if (!same) {
    // Deleting a row also takes it out of `_rowsBox`. The pointers left in `_rows` are dangling
    // until the `clear` that follows.
    for (auto* row : _rows) delete row;
    _rows.clear();
    for (const auto& server : servers) {
      auto* row = Gtk::make_managed<ServerRow>(
          server, ServerRow::Actions{
                      .sync =
                          [this, server] {
                            _servers.spawn(_servers.syncLibrary(server, true),
                                           "syncing a computer");
                          },
                      .test = [this, server] { _test(server); },
                      .remove = [this, server] { _askToRemove(server); },
                  });
      _rowsBox.pack_start(*row, Gtk::PACK_SHRINK);
      row->show();
      _rows.push_back(row);
    }
  }
  const auto& statuses = _servers.statuses();
  for (auto* row : _rows) {
    const auto status = statuses.find(row->server().id);
    row->setRelay(_servers.relay().customRelayName());
    // A computer without an entry in `statuses` passes null, which the row shows as still being
    // checked.
    row->update(status == statuses.end() ? nullptr : &status->second,
                _testing.contains(row->server().id));
  }
}

void MusicServersSection::_test(const PairedServer& server) {
  // `insert` reports false when the id is already there, so a computer has one test at a time;
  // `_runTest` takes the id out again.
  if (!_testing.insert(server.id).second) return;
  _show();
  _servers.spawn(_runTest(_servers, server, _back), "testing a computer");
}

// The computer is taken by value because its row may be remade or deleted during the await.
Task<void> MusicServersSection::_runTest(MusicServers& servers, PairedServer server,
                                         std::shared_ptr<Back> back) {
  std::string message;
  try {
    auto testing = servers.testConnection(server);
    const std::int64_t songs = co_await std::move(testing);
    message = answered(server.name, songs);
  } catch (const std::exception& failure) {
    message = failure.what();
  }
  MusicServersSection* section = back->owner;
  if (!section) co_return;
  section->_say(message);
  // The id goes before `_show`, which would otherwise keep the spinner in place of the test
  // button.
  section->_testing.erase(server.id);
  section->_show();
}

void MusicServersSection::_askToRemove(const PairedServer& server) {
  // Captures the service rather than `this`, as the dialog hangs on the window and may still be
  // open when the section is gone.
  askToRemoveServer(*this, server.name, [&servers = _servers, server] {
    servers.spawn(servers.remove(server), "removing a computer");
  });
}

void MusicServersSection::_openPairing() {
  pushPage(*this, *Gtk::make_managed<AddServerPage>(_servers, _deviceName));
}

}  // namespace hv

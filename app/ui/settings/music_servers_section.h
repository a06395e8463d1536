// The settings page's "Music servers" section: the paired computers.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/music_servers.h"
#include "app/ui/settings/server_row.h"
#include "app/ui/settings/settings_row.h"
#include "app/ui/widgets/back_pointer.h"

namespace hv {

/// One row per paired computer with its live state, and the way to pair a new one. Shown
/// afresh whenever the computers change. While the section is on screen it has the
/// computers' states checked at once and then every 15 seconds, on the clock that was
/// current when it was made. A check, sync, test or removal it starts belongs to the
/// computers and runs to its end when the section goes; the section says a test's result
/// only while it lives. Loop thread only.
class MusicServersSection : public Gtk::Box {
 public:
  static constexpr const char* kTitle = "Music servers";
  static constexpr Duration kRefreshEvery = std::chrono::seconds(15);
  static constexpr const char* kAdd = "Add a music server";
  static constexpr const char* kAddText = "Play the music on your home computer, from anywhere";
  static std::string answered(const std::string& name, std::int64_t songs);

  /// `deviceName` is handed to the pairing page; `say` shows a short message while the
  /// page is on screen.
  MusicServersSection(MusicServers& servers, std::function<std::string()> deviceName,
                      std::function<void(const std::string&)> say);
  ~MusicServersSection() override;

  const std::vector<ServerRow*>& rows() const { return _rows; }

  /// What a test reaches the section through; it outlives the section.
  using Back = BackPointer<MusicServersSection>;

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  /// Shows the computers and their states; the rows are made again only when the list of
  /// computers changed, so the keyboard focus stays where it was.
  void _show();
  void _refresh();
  void _test(const PairedServer& server);
  static Task<void> _runTest(MusicServers& servers, PairedServer server,
                             std::shared_ptr<Back> back);
  void _askToRemove(const PairedServer& server);
  void _openPairing();

  MusicServers& _servers;
  std::function<std::string()> _deviceName;
  std::function<void(const std::string&)> _say;
  Scheduler& _clock;
  std::shared_ptr<Back> _back = Back::to(this);
  /// The computers whose test runs.
  std::set<std::string> _testing;

  Gtk::Box _rowsBox{Gtk::ORIENTATION_VERTICAL};
  std::vector<ServerRow*> _rows;
  SettingsButtonRow _addRow;
  TimerHandle _refreshTimer;
  Subscription _serversListener;
};

}  // namespace hv

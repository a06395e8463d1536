// One paired computer in the "Music servers" section.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/computer/paired_server.h"
#include "app/ui/settings/settings_row.h"

namespace hv {

/// A paired computer's row: its icon, tinted while it is online; its name; a dot and a line
/// saying its live state; and buttons to fetch its song list, test it and remove it. The
/// test button gives way to a spinner while the computer's test runs. Loop thread only.
class ServerRow : public SettingsRow {
 public:
  static constexpr const char* kSync = "Get the latest song list";
  static constexpr const char* kTest = "Test connection";
  static constexpr const char* kRemove = "Remove";
  /// The accessible name of the spinner that stands for the test button.
  static constexpr const char* kTesting = "Testing the connection";

  static constexpr const char* kChecking = "Checking\u2026";
  static constexpr const char* kConnecting = "Connecting and getting the song list\u2026";
  static constexpr const char* kOnline = "Online";
  /// Online, over a path through the relay server's TURN server: songs start more slowly.
  static constexpr const char* kOnlineRelayed = "Online \u00b7 relayed";
  static constexpr const char* kOffline =
      "Offline: is the computer on and Harmovia Server running?";
  static std::string onlineWithSongs(std::int64_t songs);
  /// The status line for a computer whose status is `status`, or that has none yet (null).
  static std::string statusText(const ServerStatus* status);

  /// What the buttons do; each is run from the button's own click.
  struct Actions {
    std::function<void()> sync;
    std::function<void()> test;
    std::function<void()> remove;
  };

  ServerRow(const PairedServer& server, Actions actions);

  const PairedServer& server() const { return _server; }
  /// Shows `status` (null while the computer has none) and whether its test runs.
  void update(const ServerStatus* status, bool testing);
  /// Names, beside the computer's name, the relay it is reached through when that is not
  /// the built-in one (`name` empty: it is).
  void setRelay(const std::string& name);

  Gtk::Widget& dot() { return _dot; }

 private:
  PairedServer _server;
  Gtk::Box _dot;
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button* _sync = nullptr;
  Gtk::Stack _testPlace;
  Gtk::Button* _test = nullptr;
  Gtk::Spinner _testing;
  std::string _relay;
};

}  // namespace hv

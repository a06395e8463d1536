// The computers this device is paired with, as the preferences keep them, and the live
// status the screens show for each.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/computer/paired_server.h"
#include "app/platform/preferences_store.h"

namespace hv {

/// Owns the list and the statuses; saves only when asked. Loop thread only.
class StoredComputers {
 public:
  static constexpr const char* kServersKey = "musicServers";
  /// Where stored computers that could not be read are kept, so that no save loses them:
  /// a JSON list of the entries as they were (or of the whole text, when that was no list).
  static constexpr const char* kSetAsideKey = "musicServersUnreadable";

  /// Shown on a computer's row when the relay no longer knows this device: its key was
  /// lost, so the relay cannot tell this device paired with anything.
  static std::string forgottenDevice(const std::string& name);

  /// Reads `kServersKey` entry by entry: a damaged entry is set aside (`kSetAsideKey`) with
  /// one diagnostic line, and the others are read all the same. A missing or unreadable
  /// pairing time reads as `now()`.
  StoredComputers(platform::PreferencesStore& preferences,
                  std::function<std::chrono::system_clock::time_point()> now);

  const std::vector<PairedServer>& servers() const;
  std::optional<PairedServer> serverById(const std::string& id) const;
  const std::map<std::string, ServerStatus>& statuses() const;

  /// Lists `server` (in place of one with its id) as online and paired in this run, and
  /// saves the list.
  Task<void> add(PairedServer server);
  /// Takes a computer and its status out of the list; the next `save` stores that.
  void drop(const std::string& id);
  /// Writes the list, after the entries set aside when they are not written yet.
  Task<void> save();

  /// Takes in the relay's "server/status" answer: the statuses of the computers still
  /// listed, and drops the ones the relay no longer pairs with, unless `keyIsNew` (this
  /// device's key was made in this run) explains why the relay does not know them. Gives
  /// whether any computer was dropped.
  bool applyStatusAnswer(const nlohmann::json& answer, bool keyIsNew);
  /// Changes the status of a listed computer, from `start` when it has none. A computer
  /// removed meanwhile gets no status back.
  void setStatus(const std::string& id, const ServerStatus& start,
                 const ServerStatus::Changes& changes);

 private:
  void _load();

  platform::PreferencesStore& _preferences;
  std::function<std::chrono::system_clock::time_point()> _now;
  std::vector<PairedServer> _servers;
  // Stored entries that could not be read, kept until they are written aside.
  nlohmann::json _setAside = nlohmann::json::array();
  bool _setAsideUnsaved = false;
  // Paired in this run, so known to the relay under this run's key.
  std::set<std::string> _pairedThisRun;
  std::map<std::string, ServerStatus> _statuses;
};

}  // namespace hv

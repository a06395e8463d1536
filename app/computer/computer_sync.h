// Bringing a paired computer's songs into the library: a greeting tells the library
// version, and the song list is fetched when that changed or the songs are missing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/async/task.h"
#include "app/computer/computer_connections.h"
#include "app/computer/paired_server.h"
#include "app/computer/stored_computers.h"
#include "app/platform/preferences_store.h"

namespace hv {

class Library;

/// Shows its progress in the computer's status and calls `changed` after each step. Loop
/// thread only.
class ComputerSync {
 public:
  /// Prefix of the setting that keeps a computer's last synced library version.
  static constexpr std::string_view kLibraryVersionPrefix = "pcLibVersion:";
  /// What a sync shows when it failed for a reason that is not the computer link's.
  static std::string syncFailed(const std::string& name);

  ComputerSync(platform::PreferencesStore& preferences, StoredComputers& computers,
               ComputerConnections& connections, std::function<void()> changed);

  /// The library the songs go into; none until start-up attaches it, and no sync runs
  /// before.
  void attachLibrary(Library& songs);
  Library* library() const;

  /// Brings the computer's songs into the library: the list is fetched when its version
  /// changed, the songs are missing, or `force`. Never raises: a failure becomes the
  /// computer's status error. A computer removed meanwhile gets nothing back, neither
  /// songs nor a version.
  Task<void> sync(PairedServer server, bool force);

 private:
  void _step(const PairedServer& server, std::string text);
  bool _stillSyncing(const PairedServer& server, const std::shared_ptr<PcConnection>& link) const;

  platform::PreferencesStore& _preferences;
  StoredComputers& _computers;
  ComputerConnections& _connections;
  std::function<void()> _changed;
  Library* _library = nullptr;
};

}  // namespace hv

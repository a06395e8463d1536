// The desktop connectivity monitor: GIO tells when the network changed, the kernel's view of
// the network interfaces tells which kinds of connection are present.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/platform/connectivity_monitor.h"

namespace hv::platform {

/// One network interface as the system lists it.
struct NetworkInterface {
  std::string name;
  /// Switched on and with a link (a cable plugged in, an access point joined).
  bool up = false;
  /// Holds an IPv4 or IPv6 address beyond a link-local one.
  bool hasAddress = false;
};

/// The sentence every failure to read the connections starts with.
inline constexpr const char* kConnectionsUnreadable = "Couldn’t read the network connections";

/// The interfaces of this machine and their state. Raises std::runtime_error with a
/// sentence when the system cannot list them. Quick and blocking; any thread.
std::vector<NetworkInterface> listNetworkInterfaces();

/// The kinds of the interfaces that are up and have an address, each kind once, in the
/// order "wifi", "ethernet", "mobile", "vpn", "bluetooth", "other"; {"none"} when no such
/// interface is left. Loopback never counts. The kind of an interface is read from its
/// device folder below `root` (the layout of /sys/class/net); a detail that is missing
/// counts as absent. Raises std::runtime_error with a sentence when `root` is not a folder.
/// Quick and blocking; any thread.
ConnectionKinds connectionKindsOf(const std::vector<NetworkInterface>& interfaces,
                                  const std::filesystem::path& root = "/sys/class/net");

/// Reports the present connection kinds, read from the system, each time GIO's network
/// monitor says the network changed. GIO may send one change as several reports, or a report
/// without a visible change; listeners get every one. A failure to read the system goes to
/// the error listeners as a sentence. Create, use and destroy on the loop thread (the thread
/// of the default main context).
class SystemConnectivityMonitor final : public ConnectivityMonitor {
 public:
  /// `root` is where the interfaces' device folders are read (tests point it at a fixture).
  explicit SystemConnectivityMonitor(std::filesystem::path root = "/sys/class/net");
  ~SystemConnectivityMonitor() override;
  SystemConnectivityMonitor(const SystemConnectivityMonitor&) = delete;
  SystemConnectivityMonitor& operator=(const SystemConnectivityMonitor&) = delete;

  /// The present kinds; fails with std::runtime_error (a sentence) when they can't be read.
  Task<ConnectionKinds> current() override;
  Subscription onChanged(std::function<void(const ConnectionKinds&)> listener) override;
  Subscription onError(std::function<void(const std::string&)> listener) override;

 private:
  static void onMonitorNetworkChanged(GNetworkMonitor* monitor, gboolean available, gpointer self);
  void report();

  std::filesystem::path _root;
  GNetworkMonitor* _monitor;  // GIO's process-wide monitor, owned by GIO
  gulong _handler = 0;
  ListenerList<const ConnectionKinds&> _changed;
  ListenerList<const std::string&> _errors;
};

}  // namespace hv::platform

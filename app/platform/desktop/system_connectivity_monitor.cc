#include "app/platform/desktop/system_connectivity_monitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/async/diagnostic.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;

// Link types of /sys/class/net/<if>/type, the kernel's ARPHRD_ values (its header clashes
// with <net/if.h>, and the C library's copy lacks some).
enum LinkType : long {
  kEther = 1,
  kPpp = 512,
  kRawIp = 519,
  kTunnel = 768,
  kTunnel6 = 769,
  kLoopback = 772,
  kSit = 776,
  kIpGre = 778,
  kPhonet = 820,
  kPhonetPipe = 821,
  kCaif = 822,
  kIp6Gre = 823,
};

// The kinds in the order a report lists them.
constexpr std::array<std::string_view, 6> kKindOrder = {"wifi", "ethernet",  "mobile",
                                                        "vpn",  "bluetooth", "other"};

[[noreturn]] void raiseUnreadable(const std::string& detail) {
  throw std::runtime_error(std::string(kConnectionsUnreadable) + ": " + detail + ".");
}

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::optional<long> readNumber(const fs::path& path) {
  std::ifstream in(path);
  long value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

// The value of one KEY=value line of a device's uevent file, or "" when absent.
std::string ueventValue(const fs::path& path, std::string_view key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return {};
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The kind of one interface, or "" for loopback. The checks run from the most specific
// to the most general: a tap device, a USB modem and a Bluetooth link all look like
// Ethernet (type 1 with a device) until their other details are read.
std::string_view kindOf(const fs::path& folder, std::string_view name) {
  const std::optional<long> type = readNumber(folder / "type");
  if (name == "lo" || type == kLoopback) return {};
  const std::string devtype = ueventValue(folder / "uevent", "DEVTYPE");

  if (present(folder / "wireless") || present(folder / "phy80211") || devtype == "wlan")
    return "wifi";
  if (devtype == "wwan" || startsWith(name, "wwan") || startsWith(name, "rmnet") ||
      type == kRawIp || type == kPhonet || type == kPhonetPipe || type == kCaif)
    return "mobile";
  // Anything that carries traffic through another connection: tun and tap devices,
  // WireGuard, PPP and the kernel's IP-in-IP and GRE tunnels.
  if (devtype == "wireguard" || present(folder / "tun_flags") || type == kPpp || type == kTunnel ||
      type == kTunnel6 || type == kSit || type == kIpGre || type == kIp6Gre)
    return "vpn";
  if (devtype == "bluetooth" || startsWith(name, "bnep")) return "bluetooth";
  // Virtual interfaces (bridges, veth pairs, dummies) have no device behind them.
  if (type == kEther && present(folder / "device")) return "ethernet";
  return "other";
}

// Link-local addresses come up on a link without any network behind it.
bool isUsableAddress(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(ipv4->sin_addr.s_addr) & 0xFFFF0000u) != 0xA9FE0000u;  // 169.254/16
  }
  if (address->sa_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
    return !IN6_IS_ADDR_LINKLOCAL(&ipv6->sin6_addr);
  }
  return false;
}

}  // namespace

std::vector<NetworkInterface> listNetworkInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    raiseUnreadable(std::string("the system did not list them (") + std::strerror(errno) + ")");
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
  // getifaddrs gives one entry per address; gather them per interface, in listing order.
  std::vector<NetworkInterface> interfaces;
  std::map<std::string, std::size_t, std::less<>> indexOf;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    auto [at, added] = indexOf.try_emplace(entry->ifa_name, interfaces.size());
    if (added) interfaces.push_back({entry->ifa_name});
    NetworkInterface& interface = interfaces[at->second];
    interface.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    interface.hasAddress = interface.hasAddress || isUsableAddress(entry->ifa_addr);
  }
  return interfaces;
}

ConnectionKinds connectionKindsOf(const std::vector<NetworkInterface>& interfaces,
                                  const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) raiseUnreadable("there is no folder " + root.string());
  std::array<bool, kKindOrder.size()> found{};
  for (const NetworkInterface& interface : interfaces) {
    if (!interface.up || !interface.hasAddress) continue;
    const std::string_view kind = kindOf(root / interface.name, interface.name);
    if (kind.empty()) continue;
    const auto at = std::find(kKindOrder.begin(), kKindOrder.end(), kind);
    found[static_cast<std::size_t>(at - kKindOrder.begin())] = true;
  }
  ConnectionKinds kinds;
  for (std::size_t i = 0; i < kKindOrder.size(); ++i)
    if (found[i]) kinds.emplace_back(kKindOrder[i]);
  if (kinds.empty()) kinds.emplace_back("none");
  return kinds;
}

SystemConnectivityMonitor::SystemConnectivityMonitor(fs::path root)
    : _root(std::move(root)), _monitor(g_network_monitor_get_default()) {
  _handler =
      g_signal_connect(_monitor, "network-changed",
                       G_CALLBACK(&SystemConnectivityMonitor::onMonitorNetworkChanged), this);
}

SystemConnectivityMonitor::~SystemConnectivityMonitor() {
  g_signal_handler_disconnect(_monitor, _handler);
}

// Reading a handful of small kernel files takes microseconds: no worker needed.
Task<ConnectionKinds> SystemConnectivityMonitor::current() {
  co_return connectionKindsOf(listNetworkInterfaces(), _root);
}

Subscription SystemConnectivityMonitor::onChanged(
    std::function<void(const ConnectionKinds&)> listener) {
  return _changed.subscribe(std::move(listener));
}

Subscription SystemConnectivityMonitor::onError(std::function<void(const std::string&)> listener) {
  return _errors.subscribe(std::move(listener));
}

void SystemConnectivityMonitor::onMonitorNetworkChanged(GNetworkMonitor*, gboolean, gpointer self) {
  // Nothing may unwind into GLib's signal emission.
  try {
    static_cast<SystemConnectivityMonitor*>(self)->report();
  } catch (const std::exception& error) {
    printDiagnostic(std::string("A connectivity listener failed: ") + error.what());
  } catch (...) {
    printDiagnostic("A connectivity listener failed with an unknown error");
  }
}

void SystemConnectivityMonitor::report() {
  ConnectionKinds kinds;
  try {
    kinds = connectionKindsOf(listNetworkInterfaces(), _root);
  } catch (const std::runtime_error& error) {
    _errors.notify(error.what());
    return;
  }
  _changed.notify(kinds);
}

}  // namespace hv::platform

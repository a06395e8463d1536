/*
 * Checks how network interfaces are sorted into connection kinds and how changes of those kinds
 * reach listeners. The classification tests pass connectionKindsOf a list of interfaces and a
 * made-up device tree, so their results do not depend on the machine. The monitor tests emit GIO's
 * change signal by hand and watch the change and error listeners, with a GLib scheduler in scope
 * for the awaited reads. Where they read the real system its kinds are not known beforehand, so
 * they check general rules or compare two readings.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/system_connectivity_monitor.h"
#include "tests/support/loop.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A /sys/class/net look-alike under a temporary folder: one folder per interface with the
// details the kernel shows for that kind of device.
class SysNetFixture {
 public:
  SysNetFixture() {
    std::string pattern = (fs::temp_directory_path() / "hv-sysnet-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and root is taken from
    // the pattern only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root = pattern;
    device("lo", {{"type", "772"}});
    device("eth0", {{"type", "1"}, {"device/", ""}});
    device("veth0", {{"type", "1"}});  // virtual: no device behind it
    device("wlan0", {{"type", "1"}, {"device/", ""}, {"wireless/", ""}});
    device("wlp2s0", {{"type", "1"}, {"device/", ""}, {"phy80211/", ""}});
    // tun0 and tap0 have different types, 65534 and 1, but share a tun_flags file and are both
    // expected as vpn. Type 1 alone therefore does not make an interface ethernet.
    device("tun0", {{"type", "65534"}, {"tun_flags", "0x1001"}});
    device("tap0", {{"type", "1"}, {"tun_flags", "0x1002"}});
    device("wg0", {{"type", "65534"}, {"uevent", "DEVTYPE=wireguard\nINTERFACE=wg0\n"}});
    device("ppp0", {{"type", "512"}});
    device("bnep0",
           {{"type", "1"}, {"device/", ""}, {"uevent", "DEVTYPE=bluetooth\nINTERFACE=bnep0\n"}});
    device("wwan0",
           {{"type", "1"}, {"device/", ""}, {"uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n"}});
    device("rmnet_data0", {{"type", "519"}});
  }
  ~SysNetFixture() { fs::remove_all(root); }

  fs::path root;

 private:
  // Entries ending in "/" are folders, the others files with the given contents.
  void device(const std::string& name, const std::map<std::string, std::string>& entries) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    for (const auto& [entry, contents] : entries) {
      if (entry.ends_with('/'))
        fs::create_directories(folder / entry);
      else
        std::ofstream(folder / entry) << contents << "\n";
    }
  }
};

// Both flags must be true for an interface to count: the cases that turn off either one for eth0
// expect none.
NetworkInterface connected(const std::string& name) {
  return {name, true, true};
}

TEST(ConnectionKindsTest, ClassifiesTheInterfacesThatAreUpWithAnAddress) {
  SysNetFixture sys;
  const struct {
    std::vector<NetworkInterface> interfaces;
    ConnectionKinds kinds;
  } cases[] = {
      {{connected("eth0")}, {"ethernet"}},
      {{connected("wlan0")}, {"wifi"}},
      {{connected("wlp2s0")}, {"wifi"}},
      {{connected("tun0")}, {"vpn"}},
      {{connected("tap0")}, {"vpn"}},
      {{connected("wg0")}, {"vpn"}},
      {{connected("ppp0")}, {"vpn"}},
      {{connected("bnep0")}, {"bluetooth"}},
      {{connected("wwan0")}, {"mobile"}},
      {{connected("rmnet_data0")}, {"mobile"}},
      {{connected("veth0")}, {"other"}},
      {{connected("gone0")}, {"other"}},  // no device folder at all
      {{connected("lo")}, {"none"}},
      {{{"eth0", false, true}}, {"none"}},
      {{{"eth0", true, false}}, {"none"}},
      {{}, {"none"}},
      {{connected("lo"), {"wlan0", false, true}, connected("eth0")}, {"ethernet"}},
      // Each kind once, in the fixed order, whatever the order of the interfaces.
      {{connected("tun0"), connected("veth0"), connected("bnep0"), connected("wlan0"),
        connected("wg0"), connected("eth0"), connected("wlp2s0"), connected("wwan0")},
       {"wifi", "ethernet", "mobile", "vpn", "bluetooth", "other"}},
  };
  for (const auto& c : cases) {
    // The joined names label a failure, since the cases carry no titles of their own.
    std::string names;
    for (const auto& interface : c.interfaces) names += interface.name + " ";
    EXPECT_EQ(connectionKindsOf(c.interfaces, sys.root), c.kinds) << names;
  }
}

TEST(ConnectionKindsTest, AMissingDeviceTreeIsAnError) {
  try {
    connectionKindsOf({connected("eth0")}, "/nonexistent/class/net");
    // Reached only when nothing was thrown. FAIL records the failure and returns from the test, so
    // the handler below plays no part in it.
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              std::string(kConnectionsUnreadable) + ": there is no folder /nonexistent/class/net.");
  }
}

class SystemConnectivityMonitorTest : public ::testing::Test {
 protected:
  // GIO's network monitor reports changes on this signal; emitting it stands for a change.
  static void emitNetworkChanged() {
    // Emission is synchronous: connected handlers run before this returns, so a test can check its
    // counters on the next line without turning the loop. TRUE is the signal's network-available
    // argument.
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  }

  GLibScheduler scheduler;
  // Members are destroyed in reverse order, so the scope ends before the scheduler it refers to.
  SchedulerScope scope{scheduler};
};

TEST_F(SystemConnectivityMonitorTest, CurrentAnswersQuicklyWithKnownKinds) {
  SystemConnectivityMonitor monitor;
  const ConnectionKinds kinds = test::runOnLoop(monitor.current(), 1s);
  // An empty list would pass both checks below without testing anything; having no connection must
  // show as the kind none.
  ASSERT_FALSE(kinds.empty());
  const std::set<std::string> known{"wifi",      "ethernet",  "mobile", "vpn",
                                    "bluetooth", "satellite", "other",  "none"};
  for (const std::string& kind : kinds) EXPECT_TRUE(known.contains(kind)) << kind;
  // A set drops duplicates, so equal sizes mean that no kind is listed twice.
  EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()).size(), kinds.size());
}

TEST_F(SystemConnectivityMonitorTest, AChangeReportCarriesTheKindsReadFromTheSystem) {
  SystemConnectivityMonitor monitor;
  std::vector<ConnectionKinds> reports;
  Subscription listening =
      monitor.onChanged([&](const ConnectionKinds& kinds) { reports.push_back(kinds); });
  emitNetworkChanged();
  ASSERT_EQ(reports.size(), 1u);
  // The expected kinds are read again from the live system, because they differ from machine to
  // machine.
  EXPECT_EQ(reports[0], test::runOnLoop(monitor.current(), 1s));

  listening.reset();
  emitNetworkChanged();
  EXPECT_EQ(reports.size(), 1u) << "a dropped subscription hears nothing";
}

TEST_F(SystemConnectivityMonitorTest, AFailedReadGoesToTheErrorListeners) {
  // The missing folder makes the read behind the change signal fail, so the error listener is
  // called in place of the change listener.
  SystemConnectivityMonitor monitor("/nonexistent/class/net");
  std::vector<std::string> errors;
  int reports = 0;
  Subscription onError = monitor.onError([&](const std::string& e) { errors.push_back(e); });
  Subscription onChanged = monitor.onChanged([&](const ConnectionKinds&) { ++reports; });
  emitNetworkChanged();
  EXPECT_EQ(reports, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(kConnectionsUnreadable)) << errors[0];
  // A direct caller gets the same failure as an exception from the awaited task.
  EXPECT_THROW(test::runOnLoop(monitor.current(), 1s), std::runtime_error);
}

TEST_F(SystemConnectivityMonitorTest, TheMonitorLetsGoOfGioWhenDestroyed) {
  int reports = 0;
  // Declared outside the block so that it outlives the monitor. The silence checked below then
  // comes from the monitor's destruction and not from a dropped subscription.
  Subscription listening;
  {
    SystemConnectivityMonitor monitor;
    listening = monitor.onChanged([&](const ConnectionKinds&) { ++reports; });
  }
  emitNetworkChanged();  // would reach a destroyed monitor if the handler stayed connected
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace hv::platform

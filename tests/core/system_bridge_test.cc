/*
 * Checks the two ways in which an opened item reaches the program through a host channel: an item
 * waiting from the start is fetched with takeOpenedItem, while later ones arrive through the
 * handler that the bridge installs. A scripted host plays the other side, and a virtual scheduler
 * runs the tasks.
 */
#include "app/core/system_bridge.h"

#include <gtest/gtest.h>

#include "app/async/virtual_scheduler.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

// A host that answers and can hand items over, as a platform with a host side would.
class ScriptedHost final : public platform::HostMessageChannel {
 public:
  std::optional<platform::HostArguments> startItem;
  std::function<void(const std::string&, const std::optional<platform::HostArguments>&)> handler;

  Task<std::optional<platform::HostArguments>> invoke(std::string method) override {
    // Other names fail, so the test also pins the method name that the bridge sends.
    if (method != "takeOpenedItem") throw std::runtime_error("unknown method");
    // The exchange empties the field, so a second request finds nothing.
    co_return std::exchange(startItem, std::nullopt);
  }
  void setHandler(decltype(handler) h) override { handler = std::move(h); }
};

class SystemBridgeTest : public ::testing::Test {
 protected:
  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
};

TEST_F(SystemBridgeTest, OnTheDesktopNoHostAnswersSoNothingWasOpened) {
  AbsentHostChannel desktop;
  SystemBridge bridge(desktop);
  EXPECT_EQ(test::runVirtual(scheduler, bridge.takeOpenedItem()), std::nullopt);
}

TEST_F(SystemBridgeTest, TheStartItemIsHandedOutOnceAndOpenedCallsNeedAMap) {
  ScriptedHost host;
  host.startItem = platform::HostArguments{{"uri", "file:///music/a.mp3"}, {"name", "a.mp3"}};
  SystemBridge bridge(host);
  auto first = test::runVirtual(scheduler, bridge.takeOpenedItem());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("uri"), "file:///music/a.mp3");
  EXPECT_EQ(test::runVirtual(scheduler, bridge.takeOpenedItem()), std::nullopt);

  std::vector<std::string> opened;
  // Kept in a variable so that the subscription lasts through the calls below.
  const auto listening = bridge.onOpened(
      [&](const platform::OpenedItem& item) { opened.push_back(item.at("uri")); });
  host.handler("opened", platform::HostArguments{{"uri", "https://radio.example/live"}});
  // Of the three calls only the first may be heard: this one carries no map, and the next has a
  // map but another method name.
  host.handler("opened", std::nullopt);
  host.handler("play", platform::HostArguments{{"uri", "file:///x.mp3"}});
  EXPECT_EQ(opened, std::vector<std::string>{"https://radio.example/live"});
}

TEST(SystemBridgeSampleTest, OnlyTheSamplePathWithItsSlashCounts) {
  EXPECT_TRUE(SystemBridge::isSample("/default_check.mp3"));
  // A longer address that ends in the sample path counts as well.
  EXPECT_TRUE(SystemBridge::isSample("file:///sdcard/default_check.mp3"));
  EXPECT_FALSE(SystemBridge::isSample("default_check.mp3"));
}

}  // namespace
}  // namespace hv

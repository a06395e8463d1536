// The companion's page in a real browser, as the person at the computer uses it.
#include <regex>

#include "tests/companion/companion_fixture.h"
#include "tests/companion/web_driver.h"

namespace hv::test {
namespace {

class PageInBrowserTest : public CompanionTest {
 protected:
  void SetUp() override {
    // The skip returns from `SetUp` before the companion fixture is prepared, and googletest then
    // leaves out the test body. A machine without the browser skips instead of failing.
    if (auto reason = WebDriver::unavailableReason()) GTEST_SKIP() << *reason;
    CompanionTest::SetUp();
  }
};

TEST_F(PageInBrowserTest, ShowPairingCodeShowsACodeThatPairsAndRemoveUnpairsTheDevice) {
  auto companion = startCompanion();
  const std::string page = "http://127.0.0.1:" + std::to_string(companion->port()) + "/";
  WebDriver browser(http, folder.path() / "browser");
  browser.open(page);
  EXPECT_EQ(browser.text("#name"), "Den PC");
  EXPECT_EQ(browser.text("#no-devices"), "No device is paired yet.");

  browser.click("#show-code");
  const std::string code = browser.text("#code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-Z]{4}(-[0-9A-Z]{4}){3}"))) << code;
  EXPECT_EQ(browser.text("#code-life"), "It works once and stays valid for 10 minutes.");
  const std::string serverId = claim(car, code, "Car")["server_id"];
  // The claim is made at the relay, and the companion hears of it later. Opening the page before
  // that could still show no device.
  ASSERT_TRUE(companion->waitUntilPaired(keyOf(car)));

  browser.open(page);
  EXPECT_EQ(browser.text(".device"), "Car");
  browser.click(".remove");
  EXPECT_TRUE(companion->waitUntilPaired(keyOf(car), false));
  // The page isn't opened again here, so it has to update itself after the click. The last check
  // then asks the relay, which must have forgotten the pairing too.
  EXPECT_EQ(browser.text("#no-devices"), "No device is paired yet.")
      << "the page shows the device gone";
  EXPECT_FALSE(pairedAtRelay(car, serverId));
}

}  // namespace
}  // namespace hv::test

/*
 * Checks that a Holder takes one write, which must come before the first read, and that a device
 * name is the trimmed host name with a suffix or, when nothing is left after trimming, a fixed
 * text.
 */
#include "app/core/app_state.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

struct Service {
  int value = 0;
};

TEST(HolderTest, ReadingBeforeTheWriteOrWritingTwiceRaisesNamingTheHolder) {
  Holder<Service> holder("library");
  try {
    holder();
    FAIL() << "read before the write must raise";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "library was read before it was written");
  }
  holder.set(std::make_shared<Service>(Service{7}));
  EXPECT_EQ(holder().value, 7);
  try {
    // The refused write must leave the first object in place, so the value read below is still 7
    // and not the 0 of this new Service.
    holder.set(std::make_shared<Service>());
    FAIL() << "a second write must raise";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "library was written twice");
  }
  EXPECT_EQ(holder().value, 7);
}

TEST(DeviceNameTest, IsTheTrimmedHostNameOrMyComputer) {
  const std::pair<std::string, std::string> cases[] = {
      {"studio", "studio (desktop)"},
      {"  car-pc\n", "car-pc (desktop)"},
      {"   ", "My computer"},
      {"", "My computer"},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(deviceNameFromHostName(host), expected);
  // The machine's real host name is not known here, so the test accepts either of the two possible
  // shapes.
  EXPECT_TRUE(defaultDeviceName().ends_with(" (desktop)") || defaultDeviceName() == "My computer");
}

}  // namespace
}  // namespace hv

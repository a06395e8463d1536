#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/memory_stores.h"

namespace hv {
namespace {

using test::MemoryStore;

TEST(StoredSettingsTest, AFirstStartUsesTheDefaults) {
  MemoryStore empty;
  const auto settings = StoredSettings::readFrom(empty);
  EXPECT_EQ(settings.crossfadeSeconds, 6);
  EXPECT_TRUE(settings.onlineLookup);
  EXPECT_TRUE(settings.prefetchNext);
  EXPECT_TRUE(settings.desktopFolders.empty());
  EXPECT_FALSE(settings.artistsAlphabetical) << "artists by \"Most songs\"";
}

TEST(StoredSettingsTest, StoredValuesWinAndAValueOfTheWrongTypeReadsAsAbsent) {
  MemoryStore store;
  store.values = {{"crossfade", std::int64_t{0}},
                  {"online", false},
                  {"prefetchNext", std::string("yes")},
                  {"desktopFolders", std::vector<std::string>{"/music", "/media/usb"}},
                  {"artistsAz", true}};
  const auto settings = StoredSettings::readFrom(store);
  EXPECT_EQ(settings.crossfadeSeconds, 0);
  EXPECT_FALSE(settings.onlineLookup);
  EXPECT_TRUE(settings.prefetchNext);
  EXPECT_EQ(settings.desktopFolders, (std::vector<std::string>{"/music", "/media/usb"}));
  EXPECT_TRUE(settings.artistsAlphabetical);
}

}  // namespace
}  // namespace hv

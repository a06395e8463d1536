#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace hv {
namespace {

class MemoryStore final : public platform::PreferencesStore {
 public:
  std::map<std::string, platform::PreferenceValue> values;
  std::optional<platform::PreferenceValue> get(const std::string& key) const override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  Task<void> set(std::string key, platform::PreferenceValue value) override {
    values[key] = std::move(value);
    co_return;
  }
  Task<void> remove(std::string key) override {
    values.erase(key);
    co_return;
  }
};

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

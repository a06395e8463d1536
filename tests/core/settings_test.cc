/*
 * Checks how stored preferences turn into a settings value, and that a change of music folders is
 * written before the library learns of it. The first two tests read from an in-memory store, empty
 * or filled with typed values. The last puts a store whose writes throw and a library into the
 * app-wide slots, then runs the change on virtual time.
 */
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "app/core/app_state.h"
#include "app/library/library.h"
#include "tests/support/loop.h"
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
  EXPECT_FALSE(settings.fadeWithinAlbum) << "an album in order plays without gaps";
  EXPECT_EQ(settings.levelling, platform::Levelling::song);
}

TEST(StoredSettingsTest, StoredValuesWinAndAValueOfTheWrongTypeReadsAsAbsent) {
  MemoryStore store;
  // The stored 0 is a value, not an absence, so crossfade reads 0 and not the default 6. A string
  // under prefetchNext is the wrong type, so the default true stands.
  store.values = {{"crossfade", std::int64_t{0}},
                  {"online", false},
                  {"prefetchNext", std::string("yes")},
                  {"desktopFolders", std::vector<std::string>{"/music", "/media/usb"}},
                  {"artistsAz", true},
                  {"fadeWithinAlbum", true},
                  {"levelling", std::string("album")}};
  const auto settings = StoredSettings::readFrom(store);
  EXPECT_EQ(settings.crossfadeSeconds, 0);
  EXPECT_FALSE(settings.onlineLookup);
  EXPECT_TRUE(settings.prefetchNext);
  EXPECT_EQ(settings.desktopFolders, (std::vector<std::string>{"/music", "/media/usb"}));
  EXPECT_TRUE(settings.artistsAlphabetical);
  EXPECT_TRUE(settings.fadeWithinAlbum);
  EXPECT_EQ(settings.levelling, platform::Levelling::album);
  // A name from a later version keeps the default.
  store.values["levelling"] = std::string("track-peak");
  EXPECT_EQ(StoredSettings::readFrom(store).levelling, platform::Levelling::song);
}

// Writes fail, as on a full disk.
class FailingStore final : public platform::PreferencesStore {
 public:
  std::optional<platform::PreferenceValue> get(const std::string&) const override {
    return std::nullopt;
  }
  // The co_return after the throw is never reached, but it makes this a coroutine. Without it the
  // exception would leave the call itself, not the awaited task.
  Task<void> set(std::string, platform::PreferenceValue) override {
    throw std::runtime_error("No space left on device");
    co_return;
  }
  Task<void> remove(std::string) override { co_return; }
};

class NoTags final : public platform::TagReader {
 public:
  std::optional<platform::FileTags> read(const std::filesystem::path&, bool) const override {
    return std::nullopt;
  }
};

// The library and the stored setting must not disagree after a failed write.
TEST(SettingsTest, NewMusicFoldersReachTheLibraryOnlyOnceStored) {
  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  // Static, because the library that uses it stays in the app-wide slot when the test body ends.
  static const NoTags reader;
  prefs.set(std::make_shared<FailingStore>());
  library.set(std::make_shared<Library>(reader, "/proc/harmovia-no-cache/library.json"));
  library().setDesktopFolders({"/music/old"});
  EXPECT_THROW(test::runVirtual(scheduler, setDesktopFolders({"/music/new"})), std::runtime_error);
  EXPECT_EQ(library().desktopFolders(), std::vector<std::string>{"/music/old"});
}

}  // namespace
}  // namespace hv

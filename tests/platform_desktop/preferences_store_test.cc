/*
 * Exercises JsonPreferencesStore on real files: typed values across a reopen, entries of other
 * types, unreadable files, failed and overlapping writes, and a writer killed midway. Each test
 * has a temporary folder of its own, and the preferences file lies one folder deeper, in a place
 * that does not exist until the test or the store makes it. Changes are awaited on a GLib loop,
 * while reads return at once. The last test starts a separate program, because a kill must hit a
 * whole process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/json_preferences_store.h"
#include "tests/support/loop.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, which the JSON parser rejects with an
// exception, so a missing file cannot pass for a saved one.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PreferencesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harmovia-prefs-XXXXXX";
    folder = mkdtemp(pattern);
    file = folder / "org.harmovia.Harmovia" / "preferences.json";
  }
  void TearDown() override { fs::remove_all(folder); }

  // Gives bare names in no particular order, and throws if the preferences folder does not exist.
  std::vector<fs::path> folderEntries() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      entries.push_back(entry.path().filename());
    return entries;
  }

  GLibScheduler loop;
  SchedulerScope scope{loop};
  fs::path folder, file;
};

TEST_F(PreferencesStoreTest, TypedValuesSurviveARestartAndAMissingKeyReadsAsAbsent) {
  {
    // The block destroys this store before the file is opened again, so the values checked
    // afterwards have to come from disk.
    JsonPreferencesStore store(file);
    EXPECT_EQ(store.get("crossfade"), std::nullopt);
    test::runOnLoop(store.set("crossfade", std::int64_t{0}));
    test::runOnLoop(store.set("online", false));
    test::runOnLoop(store.set("relayUrl", std::string("https://relay.example")));
    test::runOnLoop(store.set("desktopFolders", std::vector<std::string>{"/music", "/mnt/ü"}));
    test::runOnLoop(store.set("artistsAz", true));
    test::runOnLoop(store.remove("artistsAz"));
  }
  JsonPreferencesStore reopened(file);
  // Zero and false are stored values and must stay distinct from an absent key, which reads as
  // nullopt.
  EXPECT_EQ(reopened.getInt("crossfade"), 0);
  EXPECT_EQ(reopened.getBool("online"), false);
  EXPECT_EQ(reopened.getString("relayUrl"), "https://relay.example");
  EXPECT_EQ(reopened.getStringList("desktopFolders"),
            (std::vector<std::string>{"/music", "/mnt/ü"}));
  EXPECT_EQ(reopened.get("artistsAz"), std::nullopt);
  EXPECT_EQ(reopened.getBool("crossfade"), std::nullopt) << "a value of another type is absent";
}

TEST_F(PreferencesStoreTest, EntriesOfOtherTypesAreKeptWhenTheFileIsRewritten) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"volume": 0.5, "future": {"a": [1, 2]}, "online": true})";
  JsonPreferencesStore store(file);
  // The number 0.5 is none of the types the store offers, so it reads as absent, yet it must
  // survive the rewrite caused by the next change.
  EXPECT_EQ(store.get("volume"), std::nullopt);
  test::runOnLoop(store.set("online", false));
  auto saved = nlohmann::json::parse(readFile(file));
  EXPECT_EQ(saved["volume"], 0.5);
  EXPECT_EQ(saved["future"]["a"][1], 2);
  EXPECT_EQ(saved["online"], false);
}

TEST_F(PreferencesStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  fs::create_directories(file.parent_path());
  // The first text is JSON cut short; the second is valid JSON but an array instead of an object.
  // Both must count as unreadable.
  for (const std::string broken : {"{\"online\": fal", "[1, 2, 3]"}) {
    std::ofstream(file) << broken;
    // The capture encloses the constructor because the message is printed while the file is being
    // loaded.
    testing::internal::CaptureStdout();
    JsonPreferencesStore store(file);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(output.starts_with("Preferences unreadable: ")) << output;
    EXPECT_EQ(store.get("online"), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    test::runOnLoop(store.set("online", true));
    fs::remove(file);
  }
  // The two rounds follow each other closely, so a count of 2 also shows that the kept files get
  // distinct names.
  int keptAside = 0;
  for (const auto& name : folderEntries()) {
    if (!name.string().starts_with("preferences.json.unreadable-")) continue;
    const auto contents = readFile(file.parent_path() / name);
    EXPECT_TRUE(contents == "{\"online\": fal" || contents == "[1, 2, 3]");
    ++keptAside;
  }
  EXPECT_EQ(keptAside, 2) << "each unreadable file is kept, none overwritten";
}

TEST_F(PreferencesStoreTest, AFailedWriteIsReportedAndTheValueStaysInEffect) {
  // /dev/null is a device and not a folder, so no file can be created beneath it, whoever runs the
  // test.
  JsonPreferencesStore store("/dev/null/preferences.json");
  EXPECT_THROW(test::runOnLoop(store.set("crossfade", std::int64_t{3})), std::system_error);
  EXPECT_EQ(store.getInt("crossfade"), 3);
}

// The coroutine keeps references to store and finished, so both must outlive it. The caller
// ensures this by turning the loop until all twenty have finished.
Task<void> setAndCount(JsonPreferencesStore& store, std::int64_t value, int& finished) {
  co_await store.set("crossfade", value);
  ++finished;
}

TEST_F(PreferencesStoreTest, ManyChangesAtOnceEndWithTheNewestValuesOnDisk) {
  JsonPreferencesStore store(file);
  int finished = 0;
  for (std::int64_t i = 1; i <= 20; ++i) spawn(setAndCount(store, i, finished));
  ASSERT_TRUE(test::iterateUntil([&] { return finished == 20; }));
  EXPECT_EQ(nlohmann::json::parse(readFile(file))["crossfade"], 20);
  EXPECT_EQ(folderEntries(), std::vector<fs::path>{"preferences.json"}) << "no temporary left";
}

// Cuts a writing process at random moments: the file must always be the old or the new one.
TEST_F(PreferencesStoreTest, KillingAWriterMidWriteNeverLeavesATornFile) {
  // A fixed seed repeats the same series of delays in each run, though where a kill lands still
  // depends on timing.
  std::mt19937 random(20261215);
  int sawAFile = 0;
  for (int round = 0; round < 30; ++round) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      execl(HV_PREFERENCES_WRITER, HV_PREFERENCES_WRITER, file.c_str(), nullptr);
      // Reached only if execl fails. _exit ends the child at once, so it neither goes on with the
      // parent's tests nor runs its exit handlers.
      _exit(127);
    }
    // The delay lies between 150 and 449 ms: a remainder of 0 gives 150 and one of 299 gives 449.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 300));
    kill(writer, SIGKILL);
    // Waiting reaps the child and makes sure that it has ended before the file is looked at.
    waitpid(writer, nullptr, 0);
    if (!fs::exists(file)) continue;
    ++sawAFile;
    const auto saved = nlohmann::json::parse(readFile(file));  // throws when torn
    const std::string payload = saved.at("payload");
    ASSERT_EQ(payload.size(), 256u * 1024);
    // The writer fills each payload with one letter, so a mixture of a and b would mean parts of
    // two writes.
    EXPECT_EQ(payload.find_first_not_of(payload[0]), std::string::npos);
  }
  // The file stays between rounds, so once it exists the later rounds count as well. More than 20
  // of 30 allows at most nine early rounds without a file.
  EXPECT_GT(sawAFile, 20) << "the writer must have got going before it was killed";
}

}  // namespace
}  // namespace hv::platform

// The preferences file on arbitrary bytes: the store opens any file, taking a JSON object
// as it is and moving anything else aside to start empty, and never crashes; the SSH
// source then reads its logins and host keys from whatever the store holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "app/async/virtual_scheduler.h"
#include "app/core/settings.h"
#include "app/platform/desktop/json_preferences_store.h"
#include "app/sources/sftp_source.h"
#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

// One private folder for the run, gone at its end; every input leaves it empty again.
class PrivateFolder {
 public:
  PrivateFolder() {
    char pattern[] = "/tmp/hv-fuzz-preferences.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& folder() {
  static const PrivateFolder made;
  return made.path;
}

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isSettingValue(const nlohmann::ordered_json& value) {
  if (value.is_boolean() || value.is_number_integer() || value.is_string()) return true;
  if (!value.is_array()) return false;
  for (const auto& item : value)
    if (!item.is_string()) return false;
  return true;
}

void readSshSettings(hv::platform::PreferencesStore& store) {
  hv::VirtualScheduler scheduler;
  hv::SchedulerScope scope(scheduler);
  hv::SftpSource source({.preferences = store});
  bool finished = false;
  auto load = [&]() -> hv::Task<void> {
    co_await source.load();
    finished = true;
  };
  hv::spawn(load(), "loading SSH logins");
  scheduler.runUntilIdle();
  if (!finished) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store and the SSH source report damage in lines on standard output, which would
  // drown libFuzzer's own report on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const fs::path file = folder() / "preferences.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const auto expected = nlohmann::ordered_json::parse(bytes, nullptr, false);
  {
    hv::platform::JsonPreferencesStore store(file);
    if (expected.is_object()) {
      // Taken as it is: every value of a setting type reads back, the file stays.
      for (const auto& [key, value] : expected.items())
        if (store.get(key).has_value() != isSettingValue(value)) std::abort();
      if (readWhole(file) != bytes) std::abort();
    } else {
      // Moved aside, never overwritten, and nothing read from it.
      if (fs::exists(file)) std::abort();
      for (const char* key : {hv::settingKeys::kOnline, hv::settingKeys::kSftpLogins})
        if (store.get(key)) std::abort();
    }
    readSshSettings(store);
  }
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder(), ignored))
    fs::remove(entry.path(), ignored);
  return 0;
}

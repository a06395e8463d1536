// The desktop preferences store: one JSON object of key → value in a file.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/platform/files/atomic_file_writer.h"
#include "app/platform/preferences_store.h"

namespace hv::platform {

/// Keeps the settings in memory and writes the whole file atomically after each change,
/// one write at a time on a background worker, always the newest values. A file that
/// cannot be read at start is renamed aside (never overwritten) and the store starts empty.
/// Entries of other JSON types than the four setting types are kept as they are.
/// Loop thread only.
class JsonPreferencesStore final : public PreferencesStore {
 public:
  explicit JsonPreferencesStore(std::filesystem::path file);

  /// `$XDG_CONFIG_HOME/<application id>/preferences.json`.
  static std::filesystem::path defaultFile();

  std::optional<PreferenceValue> get(const std::string& key) const override;
  Task<void> set(std::string key, PreferenceValue value) override;
  Task<void> remove(std::string key) override;

 private:
  void load();
  Task<void> save();

  std::filesystem::path _file;
  nlohmann::ordered_json _values = nlohmann::ordered_json::object();
  AtomicFileWriter _writer{_file};
};

}  // namespace hv::platform

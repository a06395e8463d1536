// The key-value preferences store: booleans, integers, texts and lists of texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/async/task.h"

namespace hv::platform {

using PreferenceValue = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

/// Settings that survive a restart. Reads come from memory; a setter changes memory first
/// and then writes the store, raising when that write fails. A missing key reads as none.
/// Loop thread only.
class PreferencesStore {
 public:
  static constexpr const char* kFacility = "preferences";
  virtual ~PreferencesStore() = default;

  virtual std::optional<PreferenceValue> get(const std::string& key) const = 0;
  virtual Task<void> set(std::string key, PreferenceValue value) = 0;
  virtual Task<void> remove(std::string key) = 0;

  std::optional<bool> getBool(const std::string& key) const { return typed<bool>(key); }
  std::optional<std::int64_t> getInt(const std::string& key) const {
    return typed<std::int64_t>(key);
  }
  std::optional<std::string> getString(const std::string& key) const {
    return typed<std::string>(key);
  }
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const {
    return typed<std::vector<std::string>>(key);
  }

 private:
  template <class T>
  std::optional<T> typed(const std::string& key) const {
    auto value = get(key);
    if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
    return std::get<T>(*value);
  }
};

}  // namespace hv::platform

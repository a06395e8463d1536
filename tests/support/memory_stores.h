// Preferences and secrets kept in memory, for tests of the services that store them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/platform/preferences_store.h"
#include "app/platform/secret_store.h"

namespace hv::test {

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

class MemorySecrets final : public platform::SecretStore {
 public:
  std::map<std::string, std::string> values;
  /// Plays a store that found no secret service, so its secrets last for the run only.
  bool forTheRunOnly = false;
  bool keepsSecretsInMemory() const noexcept override { return forTheRunOnly; }
  Task<std::optional<std::string>> read(std::string name) override {
    auto it = values.find(name);
    co_return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  Task<void> write(std::string name, std::string value) override {
    values[name] = std::move(value);
    co_return;
  }
  Task<void> remove(std::string name) override {
    values.erase(name);
    co_return;
  }
};

}  // namespace hv::test

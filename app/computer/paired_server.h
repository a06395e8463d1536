// A paired computer as the registry keeps it, and the live state the screens show for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

namespace hv {

/// One computer this device is paired with. Every answer through the relay must come from
/// `key`; `id` is the relay's name for the computer.
struct PairedServer {
  std::string id;
  std::string key;
  std::string name;
  std::chrono::system_clock::time_point pairedAt;

  /// {"id", "key", "name", "paired_at"}, the time as ISO-8601 local time.
  nlohmann::ordered_json toJson() const;
  /// The stored form: "id", "key" and "name" must be text (or none is read); a missing or
  /// unreadable "paired_at" reads as `now`.
  static std::optional<PairedServer> fromJson(const nlohmann::json& object,
                                              std::chrono::system_clock::time_point now);

  bool operator==(const PairedServer&) const = default;
};

/// The live state of one paired computer; immutable, replaced as a whole.
/// Aggregates: every field has its default, so designated initializers may leave any out.
struct ServerStatus {
  bool online = false;
  std::optional<std::int64_t> lastSeenAgo{};
  std::optional<std::int64_t> songs{};
  bool syncing = false;
  std::optional<std::string> error{};
  std::optional<std::string> progress{};
  /// Whether the last direct connection goes through the relay server's TURN server.
  bool relayed = false;

  /// What `copyWith` changes; a field left empty keeps the old value, except `progress`,
  /// which is always the given one (so leaving it out clears it).
  struct Changes {
    std::optional<bool> online{};
    std::optional<std::int64_t> songs{};
    std::optional<bool> syncing{};
    std::optional<std::string> error{};
    std::optional<std::string> progress{};
    bool clearError = false;
    std::optional<bool> relayed{};
  };
  ServerStatus copyWith(const Changes& changes) const;

  /// Where a computer without a status starts when something good happens.
  static ServerStatus onlineStart() { return {.online = true}; }
  /// Where a computer without a status starts when its sync fails.
  static ServerStatus offlineStart() { return {}; }

  bool operator==(const ServerStatus&) const = default;
};

/// For test failures and diagnostics: every field, by name.
std::ostream& operator<<(std::ostream& out, const ServerStatus& status);

}  // namespace hv

/*
 * Turns paired computers into stored JSON and back, and merges changes into a computer's status.
 * Pairing times are written as local time without an offset and read back in the local zone. An
 * entry lacking its id, key or name as text is rejected, while a missing or unreadable time only
 * falls back to the time the caller gives.
 */
#include "app/computer/paired_server.h"

#include <glib.h>

#include <memory>

#include "app/platform/gio/gobject_ptr.h"

namespace hv {
namespace {

using Clock = std::chrono::system_clock;

struct DateTimeUnref {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTime = std::unique_ptr<GDateTime, DateTimeUnref>;

// Local time with milliseconds and no offset, as the stored lists have always held it.
std::string localIsoText(Clock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  DateTime utc(g_date_time_new_from_unix_utc(micros / G_USEC_PER_SEC));
  DateTime local(g_date_time_to_local(utc.get()));
  const platform::GCharPtr text(g_date_time_format(local.get(), "%Y-%m-%dT%H:%M:%S"));
  std::string iso = text ? text.get() : "";
  const auto millis = ((micros % G_USEC_PER_SEC) + G_USEC_PER_SEC) % G_USEC_PER_SEC / 1000;
  // Milliseconds run from 0 to 999, so a text such as ".007" with its terminator takes 5 of the 8
  // bytes.
  char fraction[8];
  g_snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  return iso + fraction;
}

std::optional<Clock::time_point> fromIsoText(const std::string& text) {
  GTimeZone* local = g_time_zone_new_local();
  // The local zone applies only to text without an offset of its own; text that carries one is
  // read by that.
  DateTime parsed(g_date_time_new_from_iso8601(text.c_str(), local));
  g_time_zone_unref(local);
  if (!parsed) return std::nullopt;
  const gint64 seconds = g_date_time_to_unix(parsed.get());
  const gint micros = g_date_time_get_microsecond(parsed.get());
  return Clock::time_point(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

}  // namespace

nlohmann::ordered_json PairedServer::toJson() const {
  return {{"id", id}, {"key", key}, {"name", name}, {"paired_at", localIsoText(pairedAt)}};
}

std::optional<PairedServer> PairedServer::fromJson(const nlohmann::json& object,
                                                   Clock::time_point now) {
  if (!object.is_object()) return std::nullopt;
  // Gives null both for a missing member and for one that is not a string. The pointers lead into
  // `object`, so they hold only as long as it does.
  const auto text = [&](const char* name) -> const nlohmann::json* {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? &*found : nullptr;
  };
  const auto* id = text("id");
  const auto* key = text("key");
  const auto* name = text("name");
  if (!id || !key || !name) return std::nullopt;
  std::optional<Clock::time_point> pairedAt;
  if (const auto* stored = text("paired_at")) pairedAt = fromIsoText(stored->get<std::string>());
  return PairedServer{id->get<std::string>(), key->get<std::string>(), name->get<std::string>(),
                      pairedAt.value_or(now)};
}

// Absent values print as "none", which keeps an unknown song count apart from a count of 0.
std::ostream& operator<<(std::ostream& out, const ServerStatus& status) {
  const auto number = [](const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
  };
  return out << "{online " << status.online << ", last seen " << number(status.lastSeenAgo)
             << ", songs " << number(status.songs) << ", syncing " << status.syncing << ", error "
             << status.error.value_or("none") << ", progress " << status.progress.value_or("none")
             << ", relayed " << status.relayed << "}";
}

// An absent field in `changes` means "leave as is", with progress as the exception.
ServerStatus ServerStatus::copyWith(const Changes& changes) const {
  ServerStatus next = *this;
  if (changes.online) next.online = *changes.online;
  if (changes.songs) next.songs = changes.songs;
  if (changes.syncing) next.syncing = *changes.syncing;
  if (changes.error) next.error = changes.error;
  // Comes after the error is set, so `clearError` wins when both are given.
  if (changes.clearError) next.error.reset();
  // Taken over even when absent: after a step set "Adding…", a change that names only `online`
  // leaves no progress text. Callers that want to keep it must pass it again.
  next.progress = changes.progress;
  if (changes.relayed) next.relayed = *changes.relayed;
  return next;
}

}  // namespace hv

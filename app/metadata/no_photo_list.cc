#include "app/metadata/no_photo_list.h"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/library/whole_numbers.h"
#include "app/platform/files/atomic_file.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

/// The list as saved; empty when missing or unreadable. A blocking disk job.
std::map<std::string, std::int64_t> readList(const fs::path& file) {
  std::map<std::string, std::int64_t> loaded;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return loaded;
    const auto list = nlohmann::json::parse(in);
    if (!list.is_object()) return loaded;
    for (const auto& entry : list.items())
      if (entry.value().is_number_integer())
        loaded[entry.key()] = entry.value().get<std::int64_t>();
      else if (entry.value().is_number())
        loaded[entry.key()] = truncatedInto<std::int64_t>(entry.value().get<double>());
  } catch (const std::exception&) {
    // An unreadable list is an empty one.
    loaded.clear();
  }
  return loaded;
}

}  // namespace

NoPhotoList::NoPhotoList(CoverDirectory& directory, EpochClock clock, KeepAlive keepAlive)
    : _directory(directory), _clock(std::move(clock)), _keepAlive(std::move(keepAlive)) {}

Task<void> NoPhotoList::load() {
  if (!_loading) {
    _loading.emplace();
    _loading->start(_read(), "reading the no-photo list");
  }
  auto loading = _loading->result();
  co_await std::move(loading);
}

Task<bool> NoPhotoList::_read() {
  const auto keepAlive = _keepAlive();
  auto reading = _directory.run([file = _directory.path() / kFileName] { return readList(file); });
  auto loaded = co_await std::move(reading);
  // A search that ended while the list was read is newer than the list.
  for (const auto& [artist, time] : _times) loaded[artist] = time;
  _times = std::move(loaded);
  co_return true;
}

std::int64_t NoPhotoList::_now() const {
  if (_clock) return _clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool NoPhotoList::recent(const std::string& norm) const {
  static constexpr std::int64_t kRemembered = 30LL * 24 * 60 * 60 * 1000;
  const auto found = _times.find(norm);
  if (found == _times.end()) return false;
  const auto elapsed = _now() - found->second;
  // A time in the future (the clock was wrong when it was written) says nothing about how
  // long ago the search was; it must not block the artist for years.
  return elapsed >= 0 && elapsed < kRemembered;
}

Task<void> NoPhotoList::remember(std::string norm) {
  _times[norm] = _now();
  nlohmann::json list = nlohmann::json::object();
  for (const auto& [artist, time] : _times) list[artist] = time;
  auto writing = _directory.run([file = _directory.path() / kFileName, text = list.dump()] {
    try {
      platform::writeFileAtomically(file, text);
    } catch (const std::exception&) {
      // Only a saving of work: the search is repeated after a restart.
    }
  });
  co_await std::move(writing);
}

}  // namespace hv

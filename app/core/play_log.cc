/*
 * Stamps messages with the given clock's time and queues them, dropping the oldest line once the
 * limit is passed; one shared book serves the whole process.
 */
#include "app/core/play_log.h"

#include <cstdio>

#include "app/async/loop_thread.h"

namespace hv {

PlayLog::PlayLog(LocalClock localNow) : _localNow(std::move(localNow)) {}

std::tm PlayLog::systemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void PlayLog::add(const std::string& message) {
  assertOnLoopThread();
  const std::tm now = _localNow();
  // A stamp such as "09:05:07 " takes 9 characters and the terminator, so 16 bytes leave room.
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.tm_hour, now.tm_min, now.tm_sec);
  _lines.push_back(stamp + message);
  while (_lines.size() > kMaxLines) _lines.pop_front();
}

std::string PlayLog::text() const {
  assertOnLoopThread();
  std::string all;
  for (const auto& line : _lines) {
    if (!all.empty()) all += '\n';
    all += line;
  }
  return all;
}

PlayLog& playLogBook() {
  // Built on first use, so a line can be added before start-up has made any service.
  static PlayLog book;
  return book;
}

void playLog(const std::string& message) {
  playLogBook().add(message);
}

}  // namespace hv

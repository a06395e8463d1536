// The play log: the last 300 events that explain playback, kept in memory for the user.
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <string>

namespace hv {

/// Lines "HH:MM:SS message" in local time, oldest first, at most 300. Never written to
/// disk. Loop thread only.
class PlayLog {
 public:
  static constexpr std::size_t kMaxLines = 300;
  using LocalClock = std::function<std::tm()>;

  /// `localNow` gives the local wall-clock time; the system's by default.
  explicit PlayLog(LocalClock localNow = systemLocalTime);

  void add(const std::string& message);
  /// Every line joined with "\n", oldest first; empty when there are none.
  std::string text() const;
  const std::deque<std::string>& lines() const { return _lines; }

  static std::tm systemLocalTime();

 private:
  LocalClock _localNow;
  std::deque<std::string> _lines;
};

/// The process's one play log.
PlayLog& playLogBook();
/// Adds a line to the process's play log.
void playLog(const std::string& message);

}  // namespace hv

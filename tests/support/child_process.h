// A program started by a test, with its standard output read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

/// Starts `program` with `arguments` (and extra environment entries "NAME=value"). Stops
/// it by its process id when destroyed, if it still runs.
class ChildProcess {
 public:
  /// Which of the program's outputs are read as its lines.
  enum class Lines { output, outputAndErrors };

  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, Lines read = Lines::output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return _pid; }
  /// Waits for a line of standard output starting with `prefix`; returns that line.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds limit);
  /// Every line read so far.
  const std::vector<std::string>& lines() const { return _lines; }
  /// Waits for the process to end on its own; returns its exit status, or none in time.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  /// Sends SIGTERM and reaps the process.
  void stop();

 private:
  bool readAvailable(int timeoutMs);

  pid_t _pid = -1;
  int _output = -1;
  std::string _partial;
  std::vector<std::string> _lines;
  std::optional<int> _status;
};

}  // namespace hv::test

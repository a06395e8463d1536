// A D-Bus session bus of the test's own, and commands run against it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace hv::test {

/// A dbus-daemon started for one test, so that players of other tests never answer.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  const std::string& address() const { return _address; }
  /// The environment entry that points a program at this bus.
  std::string environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + _address; }

 private:
  std::unique_ptr<ChildProcess> _daemon;
  std::string _address;
};

struct CommandResult {
  int status = -1;
  std::string output;  // standard output without the final newline
};

/// Runs a command (searched on PATH) to its end with extra environment entries, iterating
/// the main loop meanwhile, since the program it talks to may live in this process. A
/// command still running after `limit` is killed and reported with status -1.
CommandResult runCommand(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace hv::test

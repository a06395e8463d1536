// The relay as its own process, and devices that reach it with the app's relay client.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/computer/relay_client.h"
#include "tests/support/child_process.h"
#include "tests/support/memory_stores.h"

namespace hv::test {

/// A harmovia-relay child on loopback, on a database of the caller's choice.
class RelayProcess {
 public:
  /// `listen` is "127.0.0.1:0" for any free port, or a port of an earlier relay; `options`
  /// follow the database, and `wrapper` (a program and its arguments, such as prlimit)
  /// runs the relay.
  explicit RelayProcess(const std::string& db, const std::string& listen = "127.0.0.1:0",
                        const std::vector<std::string>& options = {},
                        const std::vector<std::string>& wrapper = {})
      : _process(wrapper.empty() ? HV_RELAY_PROGRAM : wrapper.front(),
                 argumentsOf(db, listen, options, wrapper)) {
    const std::string prefix = "harmovia-relay listening on 127.0.0.1:";
    auto line = _process.waitForLine(prefix, std::chrono::seconds(20));
    if (!line) throw std::runtime_error("the relay did not start");
    _port = std::stoi(line->substr(prefix.size()));
  }
  int port() const { return _port; }
  bool running() { return !_process.waitForExit(std::chrono::milliseconds(0)); }
  /// Waits for a line of the relay's log that starts with `prefix`.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds limit) {
    return _process.waitForLine(prefix, limit);
  }
  pid_t pid() const { return _process.pid(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/harmovia/api"; }

 private:
  static std::vector<std::string> argumentsOf(const std::string& db, const std::string& listen,
                                              const std::vector<std::string>& options,
                                              const std::vector<std::string>& wrapper) {
    std::vector<std::string> arguments;
    if (!wrapper.empty()) {
      arguments.assign(wrapper.begin() + 1, wrapper.end());
      arguments.emplace_back(HV_RELAY_PROGRAM);
    }
    for (const auto& argument : {std::string("--listen"), listen, std::string("--db"), db})
      arguments.push_back(argument);
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
  }

  ChildProcess _process;
  int _port = 0;
};

/// One device with an identity of its own that calls the relay as the app does.
struct RelayDevice {
  RelayDevice(platform::HttpClient& http, const platform::Crypto& crypto) {
    client = std::make_unique<RelayClient>(preferences, secrets, http, crypto, "");
  }
  void use(const std::string& relayUrl) { preferences.values["relayUrl"] = relayUrl; }

  MemoryStore preferences;
  MemorySecrets secrets;
  std::unique_ptr<RelayClient> client;
};

}  // namespace hv::test

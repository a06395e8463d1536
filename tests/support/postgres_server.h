// A private PostgreSQL server on a socket folder of its own, for tests of shared stores.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace hv::test {

/// Makes a database cluster in a temporary folder and runs `postgres` on it as the
/// unprivileged "postgres" user (PostgreSQL refuses to run as root), listening only on a
/// Unix socket in that folder, with trust login for the user "relay". Every wait is
/// bounded; destroying it stops the server by its process id and removes the folder.
class PostgresServer {
 public:
  /// Why no server can run here, or none when it can.
  static std::optional<std::string> unavailableReason();

  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// A libpq connection URI for the database "postgres" as the user "relay".
  std::string uri() const;

  /// Stops the server by its process id, keeping its data, as an outage would.
  void stop();
  /// Runs the server again on the same data, after `stop`.
  void restart();

 private:
  void start();
  void run();
  void shutDown();

  std::filesystem::path _folder;
  std::unique_ptr<ChildProcess> _server;
};

}  // namespace hv::test

// The SSH tests' world: the real loop, a private sshd, and the libssh client under test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/async/byte_stream.h"
#include "app/async/glib_scheduler.h"
#include "app/platform/ssh/libssh_client.h"
#include "tests/support/loop.h"
#include "tests/support/sshd_server.h"

namespace hv::platform::test {

using namespace std::chrono_literals;

/// Starts a server per test (skipping where none can run) and connects to it.
class SshTest : public ::testing::Test {
 protected:
  void SetUp() override;

  SshLogin passwordLogin() const;
  /// Trusts every host key.
  static HostKeyCheck trustAll();
  std::unique_ptr<SftpSession> connect(SshLogin login, HostKeyCheck check = trustAll(),
                                       Duration limit = 10s);
  std::unique_ptr<SftpSession> connect() { return connect(passwordLogin()); }
  /// Writes a file the test user can read, in the folder SFTP sessions start in.
  void writeFile(const std::string& name, const Bytes& content) const;
  /// The whole stream, or its failure; at most `limit` of real time.
  static Bytes readAll(ByteStream stream, std::chrono::milliseconds limit = 10s);

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  std::optional<hv::test::SshdServer> server;
  std::optional<ssh::LibsshClient> client;
};

/// `count` bytes that differ from position to position, so a misplaced chunk shows.
Bytes patterned(std::size_t count);

}  // namespace hv::platform::test

// The SSH client of the desktop: TCP through GIO, then libssh on a worker thread.
#pragma once

#include <chrono>

#include "app/platform/ssh_client.h"

namespace hv::platform::ssh {

/// Connects with GIO on the loop (as long as the system takes), then hands the socket to
/// a worker thread that runs libssh: the handshake, the host-key check (run on the loop
/// while the worker waits), the login and the start of SFTP, all within the login limit.
/// Afterwards a request the server leaves unanswered for `answerLimit` breaks the
/// connection with `SshError`, so that no call waits for ever. Loop thread only.
class LibsshClient final : public SshClient {
 public:
  explicit LibsshClient(Duration answerLimit = std::chrono::seconds(30));

  Task<std::unique_ptr<SftpSession>> connect(SshLogin login, HostKeyCheck trustHostKey,
                                             Duration loginLimit) override;

 private:
  Duration _answerLimit;
};

}  // namespace hv::platform::ssh

// A private OpenSSH server on a loopback port, for tests of SSH logins and SFTP.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace hv::test {

/// Runs `sshd -D` on 127.0.0.1 (and on ::1 when the machine has IPv6) with its own host key and
/// configuration in a temporary folder, for one dedicated test user who may log in with a password
/// or with the keys this server authorises. The user's SFTP sessions start in `files()`. Starting
/// it needs root (the server switches to the test user); `unavailableReason` says why it cannot
/// run. Every wait is bounded; destroying it stops the server and every process serving a
/// connection.
class SshdServer {
 public:
  enum class KeyKind { ed25519, ecdsaPem, rsaPem };

  /// Why no server can run here, or none when it can.
  static std::optional<std::string> unavailableReason();

  SshdServer();
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  int port() const { return _port; }
  /// Whether the server also listens on ::1, on the same port.
  bool listensOnIpv6() const { return _ipv6; }
  const std::string& user() const { return _user; }
  const std::string& password() const { return _password; }
  /// The folder the user's SFTP sessions start in; readable by the user, written by tests.
  const std::filesystem::path& files() const { return _files; }

  /// The server's public host key as in its .pub file: the algorithm and the base64 blob.
  std::string hostKeyType() const;
  std::string hostKeyBase64() const;

  /// Makes a key pair and returns the private key text (OpenSSH format for ed25519, PEM
  /// for the others), encrypted when a passphrase is given. The server accepts the key
  /// for the user when `authorised`.
  std::string makeKey(KeyKind kind, const std::string& passphrase = "", bool authorised = true);
  /// What the server logged so far.
  std::string log() const;

  /// Stops (SIGSTOP) or continues (SIGCONT) every process that serves a connection, so
  /// the server stops answering while its connections stay open.
  void freeze();
  void thaw();
  /// Ends every process that serves a connection: the server closes them all.
  void dropConnections();
  /// Restarts the server on the same port, with a freshly made host key when asked.
  void restart(bool newHostKey);

 private:
  void writeConfig() const;
  void makeHostKey() const;
  void start();
  void stop();
  /// The processes below the listening server, found through /proc.
  std::vector<pid_t> connectionProcesses() const;

  std::string _user;
  std::string _password;
  std::filesystem::path _folder;
  std::filesystem::path _files;
  int _port = 0;
  bool _ipv6 = false;
  std::unique_ptr<ChildProcess> _server;
  std::vector<pid_t> _frozen;
  int _keyCount = 0;
};

}  // namespace hv::test

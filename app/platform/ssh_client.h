// SSH logins and SFTP: attributes, directory listings, open files and ranged reads as streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"

namespace hv::platform {

/// One login: the user, the server, and a password or a private key.
struct SshLogin {
  static constexpr int kDefaultPort = 22;

  std::string user{};
  std::string host{};
  int port = kDefaultPort;
  std::optional<std::string> password{};
  /// A private key in OpenSSH or PEM text, with its passphrase when it has one.
  std::optional<std::string> privateKey{};
  std::optional<std::string> passphrase{};

  bool operator==(const SshLogin&) const = default;
};

/// The server's host key as presented in the handshake.
struct SshHostKey {
  /// The algorithm name, such as "ssh-ed25519".
  std::string type;
  /// The public key blob as sent on the wire.
  Bytes blob;
};

/// Decides whether a presented host key is accepted; runs on the loop.
using HostKeyCheck = std::function<Task<bool>(const SshHostKey&)>;

/// What the server reports of a file; a value it does not report is none.
struct SftpAttributes {
  enum class Type { file, directory, other, unknown };
  Type type = Type::unknown;
  std::optional<std::uint64_t> size{};
};

struct SftpEntry {
  std::string name;
  SftpAttributes attributes;
};

/// The TCP connection could not be made (refused, unreachable, no such host).
class SshConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The handshake or the login failed: refused credentials, a rejected host key, a server
/// that did not finish within the time allowed, a connection broken during the login.
class SshLoginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The SFTP server answered a request with a failure status (no such file, permission
/// denied, …); the connection itself is fine.
class SftpStatusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Any other failure of an established connection (closed, broken, timed out).
class SshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A remote file open for reading. Close it when done (also done on destruction).
class SftpFile {
 public:
  virtual ~SftpFile() = default;
  virtual Task<SftpAttributes> attributes() = 0;
  /// Reads `count` bytes from `offset` (fewer at the end of the file) as a stream of
  /// chunks, as fast as the reader takes them. Cancelling the stream stops the reading.
  virtual ByteStream read(std::uint64_t offset, std::uint64_t count) = 0;
  /// Idempotent; errors while closing are ignored.
  virtual void close() noexcept = 0;
};

/// One logged-in SFTP connection. Its blocking work runs off the loop; every call is made
/// and completes on the loop. Any number of files may be open on it at once.
class SftpSession {
 public:
  virtual ~SftpSession() = default;
  /// False once the connection closed or broke.
  virtual bool isOpen() const = 0;
  virtual Task<SftpAttributes> stat(std::string path) = 0;
  virtual Task<std::vector<SftpEntry>> list(std::string path) = 0;
  virtual Task<std::unique_ptr<SftpFile>> open(std::string path) = 0;
  /// Closes the connection; pending and later calls fail with `SshError`. Idempotent.
  virtual void close() noexcept = 0;
};

class SshClient {
 public:
  static constexpr const char* kFacility = "ssh-client";
  virtual ~SshClient() = default;
  /// Connects (as long as the system takes), then allows `loginLimit` for the handshake,
  /// the host-key check and the login. Raises `SshConnectError` or `SshLoginError`.
  virtual Task<std::unique_ptr<SftpSession>> connect(SshLogin login, HostKeyCheck trustHostKey,
                                                     Duration loginLimit) = 0;
};

}  // namespace hv::platform

// SSH logins and SFTP: stat, directory listings and ranged reads as streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/task.h"

namespace hv::platform {

struct SshLogin {
  std::string host;
  int port = 22;
  std::string user;
  std::optional<std::string> password;
  /// A private key in OpenSSH or PEM text, with its passphrase when it has one.
  std::optional<std::string> privateKey;
  std::optional<std::string> passphrase;
};

/// The server's host key as presented at connection.
struct SshHostKey {
  std::string type;
  Bytes blob;
  std::string sha256Fingerprint;
};

struct SftpEntry {
  std::string name;
  bool isDirectory = false;
  std::uint64_t size = 0;
};

/// One logged-in SFTP connection; runs its own worker thread.
class SftpSession {
 public:
  virtual ~SftpSession() = default;
  virtual Task<SftpEntry> stat(std::string path) = 0;
  virtual Task<std::vector<SftpEntry>> list(std::string path) = 0;
  /// Reads [start, end) as a stream of chunks; `end` none reads to the end of the file.
  virtual Task<ByteStream> read(std::string path, std::uint64_t start,
                                std::optional<std::uint64_t> end) = 0;
  virtual void close() = 0;
};

class SshClient {
 public:
  static constexpr const char* kFacility = "ssh-client";
  virtual ~SshClient() = default;
  /// Connects and logs in. `trustHostKey` decides whether the presented key is accepted.
  virtual Task<std::unique_ptr<SftpSession>> connect(
      SshLogin login, std::function<Task<bool>(const SshHostKey&)> trustHostKey) = 0;
};

}  // namespace hv::platform

// A logged-in SFTP session on libssh, and the remote files opened on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/ssh/sftp_connection.h"
#include "app/platform/ssh_client.h"

namespace hv::platform::ssh {

/// One SFTP session on its own worker thread. Destroying it closes the connection, which
/// ends its worker promptly; files and streams opened on it then fail. Loop thread only.
class LibsshSession final : public SftpSession {
 public:
  explicit LibsshSession(std::shared_ptr<SftpConnection> connection);
  ~LibsshSession() override;

  bool isOpen() const override;
  Task<SftpAttributes> stat(std::string path) override;
  Task<std::vector<SftpEntry>> list(std::string path) override;
  Task<std::unique_ptr<SftpFile>> open(std::string path) override;
  void close() noexcept override;

 private:
  std::shared_ptr<SftpConnection> _connection;
};

/// A remote file open for reading. Reads run as streams of chunks of at most 64 KiB,
/// with several requests out at once and a bounded number of chunks ahead of the reader.
/// Closing it ends its running reads with `SshError`. Loop thread only.
class LibsshFile final : public SftpFile {
 public:
  LibsshFile(std::shared_ptr<SftpConnection> connection, std::uint64_t number);
  ~LibsshFile() override;

  Task<SftpAttributes> attributes() override;
  ByteStream read(std::uint64_t offset, std::uint64_t count) override;
  void close() noexcept override;

 private:
  std::shared_ptr<SftpConnection> _connection;
  const std::uint64_t _number;
  bool _closed = false;
};

}  // namespace hv::platform::ssh

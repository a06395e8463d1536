// What one SSH worker thread owns: the libssh session, the SFTP session, open files, reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/scheduler.h"
#include "app/platform/ssh/libssh_handles.h"
#include "app/platform/ssh/sftp_reads.h"
#include "app/platform/ssh_client.h"

namespace hv::platform::ssh {

class SshWorker;

/// The connection as its worker thread sees it. Every method runs on that thread and may
/// block on the server; failures are `SshLoginError` during the login, afterwards
/// `SftpStatusError` for a refusal by the SFTP server and `SshError` for the rest.
class SftpState {
 public:
  static constexpr const char* kFileClosed = "The remote file is closed.";

  SftpState(SshWorker& worker, int socket, Scheduler& loop);
  ~SftpState();
  SftpState(const SftpState&) = delete;
  SftpState& operator=(const SftpState&) = delete;

  // The login, in this order; each may take at most what is left of `limit`.
  SshHostKey handshake(const SshLogin& login, Duration limit);
  void authenticate(const SshLogin& login);
  void startSftp();

  SftpAttributes stat(const std::string& path);
  std::vector<SftpEntry> list(const std::string& path);
  /// Opens a file for reading and gives its number on this connection.
  std::uint64_t open(const std::string& path);
  SftpAttributes attributes(std::uint64_t file);
  /// Closes a file; reads still running on it fail.
  void close(std::uint64_t file);
  void startRead(std::uint64_t file, std::uint64_t offset, std::uint64_t count,
                 std::shared_ptr<ReadLink> link);

  // The worker's loop.
  void pumpReads();
  bool awaitsAnswers() const { return _reads.awaitsAnswers(); }
  /// The socket to watch while idle, to notice a server that closes the connection.
  bool watchesSocket() const;
  /// The idle socket became readable: take in what came, notice a closed connection.
  void checkIdleConnection();
  void endReads(const std::string& reason);

 private:
  /// Before a request that waits for its own answer, every earlier answer must be in:
  /// libssh cannot hand out an answer that arrived while it waited for another.
  void settleReads();
  /// Fails at once on a broken connection; otherwise settles the reads.
  void prepare();
  sftp_file handleOf(std::uint64_t file) const;
  /// The error for a failed libssh or SFTP call: a refusal or a broken connection.
  std::exception_ptr failure();
  [[noreturn]] void raiseFailure();
  bool connectionLost();
  std::string lostReason() const;

  SshWorker& _worker;
  const int _socket;
  // Released in reverse order: the files, then the SFTP session, then the SSH session.
  SessionPtr _session;
  SftpPtr _sftp;
  std::map<std::uint64_t, FilePtr> _files;
  std::uint64_t _lastFile = 0;
  SftpReads _reads;
};

}  // namespace hv::platform::ssh

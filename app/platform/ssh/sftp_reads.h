// Ranged SFTP reads with several requests out at once, on the connection's worker thread.
#pragma once

#include <libssh/sftp.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"

namespace hv::platform::ssh {

class SshWorker;

/// What one read shares between its reader on the loop and the worker.
struct ReadLink {
  /// Chunks the reader has taken; the worker stays a bounded number of chunks ahead.
  std::atomic<std::uint64_t> taken{0};
  /// The reader gave up: the worker asks for nothing more and drops what still comes.
  std::atomic<bool> cancelled{false};
  /// Where the chunks go. Loop thread only: the worker reaches it through posted calls.
  ByteChannel channel;
};

/// The reads running on one SFTP session. Requests go out a window at a time; answers
/// are taken strictly in the order the requests went out, which is the order a server
/// answers them in: libssh 0.10 cannot hand out an answer that arrived while it waited
/// for another one. Worker thread only.
class SftpReads {
 public:
  /// The error for a failed libssh call, with the connection's state taken into account.
  using Failure = std::function<std::exception_ptr()>;

  static constexpr std::uint32_t kChunk = 64 * 1024;
  /// Requests out plus chunks waiting for the reader, per read.
  static constexpr std::uint64_t kWindow = 32;

  SftpReads(SshWorker& worker, Scheduler& loop) : _worker(worker), _loop(loop) {}
  ~SftpReads();
  SftpReads(const SftpReads&) = delete;
  SftpReads& operator=(const SftpReads&) = delete;

  /// Reads `count` bytes of `handle` (the file numbered `file`) from `offset` into `link`.
  void start(std::uint64_t file, sftp_file handle, std::uint64_t offset, std::uint64_t count,
             std::shared_ptr<ReadLink> link);
  /// Takes the answers that have come and sends requests where readers have room. Never
  /// waits for the server.
  void pump(const Failure& failure);
  /// Waits until every request out is answered.
  void settle(const Failure& failure);
  /// Ends the reads of a file (nothing may be due on them: settle first).
  void endFile(std::uint64_t file, const std::exception_ptr& error);
  /// Ends every read with `error`; the session is going away.
  void endAll(const std::exception_ptr& error);
  bool awaitsAnswers() const { return !_due.empty(); }

 private:
  struct Read {
    std::uint64_t file = 0;
    sftp_file handle = nullptr;
    std::uint64_t next = 0;      // where the next request asks from
    std::uint64_t position = 0;  // the next byte the reader gets
    std::uint64_t end = 0;
    std::uint64_t sent = 0;  // chunks handed to the reader
    std::uint64_t due = 0;   // requests out
    // A short answer came before the end: the answers still due are for later bytes and
    // are dropped, then the reading goes on from `position`.
    bool resyncing = false;
    // Finished, failed or cancelled: what still comes is dropped; removed once nothing is due.
    bool over = false;
    std::shared_ptr<ReadLink> link{};
  };
  struct Request {
    int id;
    std::uint64_t read;
    std::uint32_t length;
  };

  bool collect(bool wait, const Failure& failure);
  void send(const Failure& failure);
  void deliver(Read& read, Bytes chunk);
  void finish(Read& read);
  void fail(Read& read, std::exception_ptr error);
  void noticeCancels();
  void removeOver();
  void release(std::shared_ptr<ReadLink> link);

  SshWorker& _worker;
  Scheduler& _loop;
  std::map<std::uint64_t, Read> _reads;
  std::uint64_t _lastRead = 0;
  std::deque<Request> _due;
};

}  // namespace hv::platform::ssh

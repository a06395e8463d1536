// The thread that owns one SSH connection and runs its blocking libssh work.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/async/scheduler.h"

namespace hv::platform::ssh {

class SftpState;

/// One thread per connection. It runs the jobs posted to it one after another and, between
/// jobs, keeps the SFTP reads moving. libssh calls block, and block for ever on a server
/// that stops answering, so the connection can be broken from any thread: that shuts the
/// socket down, which ends every libssh call waiting on it at once.
class SshWorker {
 public:
  /// Runs on the worker thread with the connection's state, or with none when the worker
  /// has already ended; either way it reports its own outcome.
  using Job = std::function<void(SftpState*)>;

  static constexpr const char* kClosed = "The SSH connection is closed.";

  /// Takes ownership of `socket`, a connected TCP socket, and starts the thread. Results
  /// go back through `loop`, which must outlive the worker.
  SshWorker(int socket, Scheduler& loop);
  /// Stops the thread (see `stop`).
  ~SshWorker();
  SshWorker(const SshWorker&) = delete;
  SshWorker& operator=(const SshWorker&) = delete;

  /// Queues `job`. Thread-safe.
  void post(Job job);
  /// Has the worker look at its reads again (a reader took a chunk). Thread-safe.
  void wake() noexcept;
  /// Shuts the socket down; calls then fail with `reason`. The first reason stays.
  /// Thread-safe.
  void breakConnection(const std::string& reason) noexcept;
  bool isBroken() const noexcept { return _broken.load(); }
  std::string brokenReason() const;
  /// How long the worker has been waiting for the server without hearing from it; zero
  /// when it is not waiting. Thread-safe.
  Duration unansweredFor() const noexcept;
  /// Breaks the connection (when it is not yet broken, as closed), ends the thread and
  /// waits for it; jobs still queued run with no state. Returns promptly: nothing on the
  /// worker waits for anything but the socket. Idempotent; not from the worker itself.
  void stop() noexcept;

  // Worker thread only: what the reads and jobs tell the watchdog.
  void awaitingAnswer() noexcept;
  void answered(bool stillAwaiting) noexcept;

 private:
  void run();
  std::deque<Job> takeJobs();
  void waitForWork(SftpState& state);

  Scheduler& _loop;
  const int _socket;
  const int _wakeup;
  mutable std::mutex _mutex;
  std::deque<Job> _jobs;      // guarded by _mutex
  bool _ended = false;        // guarded by _mutex
  std::string _brokenReason;  // guarded by _mutex
  std::atomic<bool> _broken{false};
  std::atomic<bool> _stopping{false};
  std::atomic<Clock::rep> _awaitingSince{0};
  std::thread _thread;
};

}  // namespace hv::platform::ssh

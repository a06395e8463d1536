// One SSH connection as the loop sees it: its worker, a watchdog, and calls that await it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "app/async/completer.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/ssh/ssh_worker.h"
#include "app/platform/ssh_client.h"

namespace hv::platform::ssh {

/// Owns the worker thread of one connection. Calls are made on the loop and complete on
/// it; a job runs on the worker and must not touch loop-owned objects. Once the session
/// is logged in, a watchdog breaks the connection when the server leaves a request
/// unanswered for longer than the answer limit. Loop thread only.
class SftpConnection {
 public:
  static constexpr const char* kClosed = SshWorker::kClosed;
  static constexpr const char* kStoppedAnswering = "The SSH server stopped answering.";

  /// Takes ownership of `socket`, a connected TCP socket.
  SftpConnection(int socket, Duration answerLimit);
  /// Closes the connection.
  ~SftpConnection();
  SftpConnection(const SftpConnection&) = delete;
  SftpConnection& operator=(const SftpConnection&) = delete;

  /// Runs `job` on the worker and gives its result or exception on the loop. After
  /// `close` it fails with `SshError`.
  template <class R>
  Task<R> call(std::function<R(SftpState&)> job);
  /// Queues a job that reports its own outcome (see `SshWorker::Job`).
  void post(SshWorker::Job job) { _worker.post(std::move(job)); }
  void wake() noexcept { _worker.wake(); }
  /// Breaks the connection; calls then fail with `reason`.
  void breakConnection(const std::string& reason) noexcept { _worker.breakConnection(reason); }

  void startWatchdog();
  bool isOpen() const noexcept { return !_closed && !_worker.isBroken(); }
  /// Breaks the connection and ends the worker; pending and later calls fail with
  /// `SshError`. Idempotent.
  void close() noexcept;

 private:
  void checkAnswers();

  Scheduler& _loop;
  const Duration _answerLimit;
  SshWorker _worker;
  TimerHandle _watchdog;
  bool _closed = false;
};

namespace detail {

template <class R>
Task<R> awaitCall(Completer<R> result) {
  co_return co_await result;
}

}  // namespace detail

template <class R>
Task<R> SftpConnection::call(std::function<R(SftpState&)> job) {
  Completer<R> result;
  Scheduler* loop = &_loop;
  // The completer moves on to the loop, so no reference to its result stays on the worker.
  _worker.post([job = std::move(job), result, loop](SftpState* state) mutable {
    Completer<R> done = std::move(result);
    std::exception_ptr error;
    try {
      if (!state) throw SshError(kClosed);
      if constexpr (std::is_void_v<R>) {
        job(*state);
        loop->post([done = std::move(done)]() mutable { done.complete(); });
      } else {
        R value = job(*state);
        loop->post([done = std::move(done), value = std::move(value)]() mutable {
          done.complete(std::move(value));
        });
      }
      return;
    } catch (...) {
      error = std::current_exception();
    }
    loop->post([done = std::move(done), error]() mutable { done.fail(error); });
  });
  return detail::awaitCall(std::move(result));
}

}  // namespace hv::platform::ssh

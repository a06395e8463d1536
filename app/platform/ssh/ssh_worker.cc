/*
 * Runs jobs on one thread that sleeps in poll between them. Each pass of `run` takes the queued
 * jobs, calls them with an SftpState local to that thread, pumps the reads, then waits for an
 * eventfd wake, the socket or a timeout. Other threads reach it through the locked queue, atomics
 * and the eventfd. `stop` joins the thread before the destructor closes both descriptors.
 */
#include "app/platform/ssh/ssh_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "app/platform/ssh/sftp_state.h"

namespace hv::platform::ssh {
namespace {

// While answers are due the worker also looks again now and then, in case libssh took in
// data that no longer shows on the socket.
constexpr int kDuePollMs = 200;

int makeWakeup() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot make an eventfd for the SSH worker");
  return fd;
}

}  // namespace

SshWorker::SshWorker(int socket, Scheduler& loop)
    : _loop(loop), _socket(socket), _wakeup(makeWakeup()) {
  // Started in the body, so `run` finds the other members initialised.
  _thread = std::thread([this] { run(); });
}

SshWorker::~SshWorker() {
  stop();
  close(_wakeup);
  close(_socket);
}

void SshWorker::post(Job job) {
  {
    std::lock_guard lock(_mutex);
    if (!_ended) {
      _jobs.push_back(std::move(job));
      // A moved-from std::function may still hold something, so it is emptied to mark the job as
      // queued. A job that comes after the end runs below on the caller's thread, outside the
      // lock.
      job = nullptr;
    }
  }
  if (job)
    job(nullptr);
  else
    wake();
}

void SshWorker::wake() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(_wakeup, &one, sizeof one);
}

void SshWorker::breakConnection(const std::string& reason) noexcept {
  {
    std::lock_guard lock(_mutex);
    if (_broken.load()) return;
    _brokenReason = reason;
    _broken = true;
  }
  // Ends whatever libssh waits for on this socket, on any thread, at once; the socket
  // itself stays open until the thread has ended, so its number cannot be reused meanwhile.
  shutdown(_socket, SHUT_RDWR);
  wake();
}

std::string SshWorker::brokenReason() const {
  std::lock_guard lock(_mutex);
  return _brokenReason;
}

Duration SshWorker::unansweredFor() const noexcept {
  const auto since = _awaitingSince.load();
  if (since == 0) return Duration::zero();
  return Clock::now().time_since_epoch() - Duration(since);
}

void SshWorker::stop() noexcept {
  breakConnection(kClosed);
  _stopping = true;
  // Needed although `breakConnection` wakes too: that returns early when already broken, and its
  // wake may be used up before `_stopping` is set.
  wake();
  if (_thread.joinable()) _thread.join();
}

void SshWorker::awaitingAnswer() noexcept {
  Clock::rep expected = 0;
  // Keeps an earlier start: when waiting since 5 s, a job begun at 8 s leaves it at 5 s.
  _awaitingSince.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
}

void SshWorker::answered(bool stillAwaiting) noexcept {
  _awaitingSince = stillAwaiting ? Clock::now().time_since_epoch().count() : 0;
}

void SshWorker::run() {
  {
    SftpState state(*this, _socket, _loop);
    while (!_stopping) {
      for (auto& job : takeJobs()) {
        if (_stopping) {
          job(nullptr);
          continue;
        }
        awaitingAnswer();
        job(&state);
        answered(state.awaitsAnswers());
      }
      if (_stopping) break;
      state.pumpReads();
      waitForWork(state);
    }
    state.endReads(brokenReason());
  }
  std::deque<Job> left;
  {
    std::lock_guard lock(_mutex);
    // Set under the same lock that empties the queue, so a job is either in `left` or turned away
    // by `post`, never lost.
    _ended = true;
    left.swap(_jobs);
  }
  for (auto& job : left) job(nullptr);
}

std::deque<SshWorker::Job> SshWorker::takeJobs() {
  std::lock_guard lock(_mutex);
  return std::exchange(_jobs, {});
}

void SshWorker::waitForWork(SftpState& state) {
  pollfd watched[2] = {{_wakeup, POLLIN, 0}, {_socket, POLLIN, 0}};
  const bool due = state.awaitsAnswers();
  const nfds_t count = state.watchesSocket() ? 2 : 1;
  if (poll(watched, count, due ? kDuePollMs : -1) <= 0) return;
  if (watched[0].revents) {
    std::uint64_t wakes = 0;
    // Resets the counter; left unread, it would make every later poll return at once.
    [[maybe_unused]] const auto taken = read(_wakeup, &wakes, sizeof wakes);
  }
  if (count == 2 && watched[1].revents && !due) state.checkIdleConnection();
}

}  // namespace hv::platform::ssh

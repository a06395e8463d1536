/*
 * A repeating timer on the loop breaks the connection once the worker reports an answer overdue,
 * and stops itself after any break.
 */
#include "app/platform/ssh/sftp_connection.h"

#include <algorithm>
#include <chrono>

namespace hv::platform::ssh {

SftpConnection::SftpConnection(int socket, Duration answerLimit)
    : _loop(currentScheduler()), _answerLimit(answerLimit), _worker(socket, _loop) {}

SftpConnection::~SftpConnection() {
  close();
}

void SftpConnection::startWatchdog() {
  using namespace std::chrono_literals;
  // An eighth of the limit, kept between 50 ms and 1 s: a 30 s limit gives 3.75 s, so the check
  // runs every second.
  const Duration period = std::clamp<Duration>(_answerLimit / 8, 50ms, 1s);
  _watchdog = _loop.every(period, [this] { checkAnswers(); });
}

void SftpConnection::close() noexcept {
  if (_closed) return;
  _closed = true;
  _watchdog.cancel();
  _worker.breakConnection(kClosed);
  _worker.stop();
}

void SftpConnection::checkAnswers() {
  if (_worker.isBroken()) {
    _watchdog.cancel();
    return;
  }
  if (_worker.unansweredFor() > _answerLimit) _worker.breakConnection(kStoppedAnswering);
}

}  // namespace hv::platform::ssh

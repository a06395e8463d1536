/*
 * Turns calls made on the loop into jobs for the connection's worker thread and brings results and
 * errors back to the loop. A session and its files share one `SftpConnection`; the worker knows a
 * file only by its number, so a job can outlive the file object. Reads work differently: the
 * worker has chunks pushed into a `ReadLink` channel, and the reader answers through the link's
 * atomic `taken` and `cancelled` and a wake-up.
 */
#include "app/platform/ssh/libssh_session.h"

#include <optional>
#include <utility>

#include "app/platform/ssh/sftp_reads.h"
#include "app/platform/ssh/sftp_state.h"

namespace hv::platform::ssh {
namespace {

/// The reading end of one ranged read: passes the chunks on and tells the worker how far
/// the reader has got, so that it stays only a window ahead.
class SftpReadSource final : public ByteSource {
 public:
  SftpReadSource(ByteStream chunks, std::shared_ptr<ReadLink> link,
                 std::weak_ptr<SftpConnection> connection)
      : _chunks(std::move(chunks)), _link(std::move(link)), _connection(std::move(connection)) {}

  Task<std::optional<Bytes>> next() override {
    auto taking = _chunks.next();
    std::optional<Bytes> chunk = co_await std::move(taking);
    if (chunk) {
      // Counted before the wake-up, because the worker works out its room from it: with 20 chunks
      // sent and 6 taken, 14 are waiting, so with no request out only 2 more fit the window of 16.
      _link->taken.fetch_add(1);
      wakeWorker();
    }
    co_return chunk;
  }

  void cancel() noexcept override {
    // Set before the wake-up, so that the worker finds the flag when it next pumps and marks the
    // read as over.
    _link->cancelled = true;
    _chunks.cancel();
    wakeWorker();
  }

 private:
  void wakeWorker() noexcept {
    // A stream can outlive the connection; then there is no worker left to wake.
    if (auto connection = _connection.lock()) connection->wake();
  }

  ByteStream _chunks;
  std::shared_ptr<ReadLink> _link;
  std::weak_ptr<SftpConnection> _connection;
};

}  // namespace

LibsshSession::LibsshSession(std::shared_ptr<SftpConnection> connection)
    : _connection(std::move(connection)) {}

// Open files hold the connection too, so dropping this reference alone could leave the worker
// running.
LibsshSession::~LibsshSession() {
  close();
}

bool LibsshSession::isOpen() const {
  return _connection->isOpen();
}

Task<SftpAttributes> LibsshSession::stat(std::string path) {
  return _connection->call<SftpAttributes>(
      [path = std::move(path)](SftpState& state) { return state.stat(path); });
}

Task<std::vector<SftpEntry>> LibsshSession::list(std::string path) {
  return _connection->call<std::vector<SftpEntry>>(
      [path = std::move(path)](SftpState& state) { return state.list(path); });
}

Task<std::unique_ptr<SftpFile>> LibsshSession::open(std::string path) {
  using Opened = std::unique_ptr<SftpFile>;
  Completer<Opened> opened;
  Scheduler* loop = &currentScheduler();
  // Weak, because the connection owns the worker that holds this job: a strong reference would let
  // a queued job keep its own connection alive.
  std::weak_ptr<SftpConnection> owner = _connection;
  _connection->post([path = std::move(path), opened, owner, loop](SftpState* state) mutable {
    Completer<Opened> done = std::move(opened);
    std::exception_ptr error;
    try {
      if (!state) throw SshError(SftpConnection::kClosed);
      const std::uint64_t number = state->open(path);
      // The file object is made on the loop: when nobody waits for it any more, dropping
      // it there closes the remote file again.
      loop->post([done = std::move(done), owner = std::move(owner), number]() mutable {
        if (auto connection = owner.lock())
          done.complete(std::make_unique<LibsshFile>(std::move(connection), number));
        else
          done.fail(std::make_exception_ptr(SshError(SftpConnection::kClosed)));
      });
      return;
    } catch (...) {
      error = std::current_exception();
    }
    loop->post([done = std::move(done), error]() mutable { done.fail(error); });
  });
  return detail::awaitCall(std::move(opened));
}

void LibsshSession::close() noexcept {
  _connection->close();
}

LibsshFile::LibsshFile(std::shared_ptr<SftpConnection> connection, std::uint64_t number)
    : _connection(std::move(connection)), _number(number) {}

LibsshFile::~LibsshFile() {
  close();
}

Task<SftpAttributes> LibsshFile::attributes() {
  if (_closed) throw SshError(SftpState::kFileClosed);
  auto asking = _connection->call<SftpAttributes>(
      [number = _number](SftpState& state) { return state.attributes(number); });
  co_return co_await std::move(asking);
}

// Errors, a closed file included, arrive through the stream rather than being thrown here. A count
// of 0 gives a stream that ends without asking the worker.
ByteStream LibsshFile::read(std::uint64_t offset, std::uint64_t count) {
  auto link = std::make_shared<ReadLink>();
  ByteStream chunks = link->channel.stream();
  if (_closed) {
    link->channel.fail(std::make_exception_ptr(SshError(SftpState::kFileClosed)));
  } else if (count == 0) {
    link->channel.close();
  } else {
    Scheduler* loop = &currentScheduler();
    _connection->post([link, number = _number, offset, count, loop](SftpState* state) {
      try {
        if (!state) throw SshError(SftpConnection::kClosed);
        state->startRead(number, offset, count, link);
      } catch (...) {
        loop->post([link, error = std::current_exception()] { link->channel.fail(error); });
      }
    });
  }
  return ByteStream(std::make_shared<SftpReadSource>(std::move(chunks), link, _connection));
}

void LibsshFile::close() noexcept {
  // The destructor calls this again after an explicit close; the exchange lets the close job be
  // posted only once.
  if (std::exchange(_closed, true)) return;
  _connection->post([number = _number](SftpState* state) {
    try {
      if (state) state->close(number);
    } catch (...) {
      // Closing is best effort: the server frees the handle with the connection anyway.
    }
  });
}

}  // namespace hv::platform::ssh

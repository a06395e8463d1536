#include "app/sources/sftp_audio_source.h"

#include "app/async/completer.h"
#include "app/sources/sftp_source.h"
#include "app/sources/web_url.h"

namespace hv {
namespace {

// Pulls the file's chunks only as the player asks for them; reading starts with the
// player's first pull. The watch fails a pull that waits too long for data; time in
// which the player asks for nothing (paused, its buffer full) is no stall.
class WatchedRead final : public ByteSource {
 public:
  WatchedRead(SftpSource& source, std::unique_ptr<platform::SftpFile> file, std::uint64_t offset,
              std::uint64_t count)
      : _source(source),
        _file(std::move(file)),
        _offset(offset),
        _count(count),
        _lastData(currentScheduler().now()) {}
  ~WatchedRead() override { _finish(); }

  Task<std::optional<Bytes>> next() override {
    if (!_started) _start();
    if (_failure) std::rethrow_exception(_failure);
    Completer<std::optional<Bytes>> outcome;
    _waiting = outcome;
    _pulling = true;
    _lastData = currentScheduler().now();
    _pull = spawn(_pullInto(outcome), "reading an SFTP song");
    std::optional<Bytes> chunk;
    try {
      chunk = co_await outcome;
    } catch (...) {
      _pulling = false;
      _finish();
      throw;
    }
    _pulling = false;
    if (!chunk) _finish();
    co_return chunk;
  }

  void cancel() noexcept override { _finish(); }

 private:
  void _start() {
    _started = true;
    _stream = _file->read(_offset, _count);
    _watch = currentScheduler().every(SftpAudioSource::kWatchEvery, [this] { _check(); });
  }

  Task<void> _pullInto(Completer<std::optional<Bytes>> outcome) {
    try {
      auto reading = _stream.next();
      outcome.complete(co_await std::move(reading));
    } catch (...) {
      // The reader closes the file when it resumes; a task must not cancel itself.
      outcome.fail(std::current_exception());
    }
  }

  void _check() {
    if (!_pulling || currentScheduler().now() - _lastData <= SftpAudioSource::kStallLimit) return;
    _failure = std::make_exception_ptr(platform::SshError(SftpSource::kStoppedSending));
    auto waiting = _waiting;
    _finish();
    _source.resetConnections();
    waiting.fail(_failure);
  }

  // Stops the watch and the read and closes the file, once.
  void _finish() noexcept {
    _watch.cancel();
    _pull.cancel();
    _stream.cancel();
    if (_file) _file->close();
  }

  SftpSource& _source;
  std::unique_ptr<platform::SftpFile> _file;
  std::uint64_t _offset, _count;
  TimePoint _lastData;
  bool _started = false;
  bool _pulling = false;
  ByteStream _stream;
  TimerHandle _watch;
  SpawnHandle _pull;
  Completer<std::optional<Bytes>> _waiting;
  std::exception_ptr _failure;
};

}  // namespace

SftpAudioSource::SftpAudioSource(SftpSource& source, std::string address, std::string id)
    : _source(source), _address(std::move(address)), _id(std::move(id)) {}

Task<platform::StreamingResponse> SftpAudioSource::request(std::optional<std::uint64_t> start,
                                                           std::optional<std::uint64_t> end) {
  auto opening = _source.open(_address);
  std::unique_ptr<platform::SftpFile> file = co_await std::move(opening);
  if (!_size) {
    try {
      auto asking = file->attributes();
      const platform::SftpAttributes attributes = co_await std::move(asking);
      _size = attributes.size;
    } catch (...) {
      file->close();
      throw;
    }
  }
  if (!_size) {
    file->close();
    throw platform::SshError(SftpSource::kUnknownSize);
  }
  const std::uint64_t from = start.value_or(0);
  const std::uint64_t to = std::max(from, end.value_or(*_size));
  platform::StreamingResponse response;
  response.sourceLength = _size;
  response.contentLength = to - from;
  response.offset = from;
  response.contentType = audioContentType(_address);
  response.rangeRequestsSupported = true;
  response.stream =
      ByteStream(std::make_shared<WatchedRead>(_source, std::move(file), from, to - from));
  co_return response;
}

}  // namespace hv

/*
 * Sends one read on the main link when `next()` is first called and passes its frames on in order:
 * the pending request fills `_sink`, and `_stream` is the end the reader takes from. A periodic
 * check runs beside it until the request is no longer pending or has been quiet too long. Failures
 * while starting reach the reader through the same stream.
 */
#include "app/computer/pc_read_source.h"

#include "app/async/timers.h"
#include "app/computer/poster/relay_exception.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

}  // namespace

PcReadSource::PcReadSource(std::weak_ptr<ReadLink> link, link::ChannelRequest request)
    : _link(std::move(link)), _request(std::move(request)), _stream(_sink.stream()) {}

Task<std::optional<Bytes>> PcReadSource::next() {
  if (!_started) {
    _started = true;
    _work.spawn(_start(), "reading from a computer");
  }
  return _stream.next();
}

void PcReadSource::cancel() noexcept {
  _stallCheck = {};
  _work.cancelAll();
  auto link = _link.lock();
  if (_id && link) link->cancelRead(*_id, _pending, 0);
  _stream.cancel();
}

Task<void> PcReadSource::_start() {
  try {
    auto link = _link.lock();
    if (!link) throw RelayException("Lost the connection to the computer");
    co_await link->readyForRead();
    _pending = PendingRequest::stream(_sink);
    _id = link->sendRead(_request, _pending, 0);
    _stallCheck =
        currentScheduler().every(link->stallLimits().checkEvery, [this] { _checkStall(); });
  } catch (...) {
    _sink.fail(std::current_exception());
  }
}

void PcReadSource::_checkStall() {
  auto link = _link.lock();
  // `_id` can be read here without a test because `_start` sets it before it makes this timer.
  if (!link || !link->readPending(*_id, _pending)) {
    _stallCheck = {};
    return;
  }
  if (currentScheduler().now() - _pending->lastActivity > link->stallLimits().limit) {
    _stallCheck = {};
    link->readStalled(0);
  }
}

}  // namespace hv

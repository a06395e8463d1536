/*
 * Joins two in-process peers by a data channel and takes them down again. The constructor's
 * handler fills `answered` while connect() negotiates and turns the loop. sendPaced() works on
 * either end, holding back while too much is queued.
 */
#include "tests/webrtc/peer_pair.h"

#include <algorithm>
#include <stdexcept>

#include "app/async/async_event.h"
#include "tests/support/loop.h"

namespace hv::test {

PeerPair::PeerPair() {
  // Subscribed before any negotiation, so the incoming channel cannot be missed.
  _subscriptions.push_back(
      answerer->onDataChannel([this](std::shared_ptr<platform::DataChannel> channel) {
        answered = std::move(channel);
        _subscriptions.push_back(answered->onOpen([this] { ++answeredOpens; }));
      }));
}

PeerPair::~PeerPair() {
  close();
}

void PeerPair::connect() {
  offered = offerer->createDataChannel("hv");
  _subscriptions.push_back(offered->onOpen([this] { ++offeredOpens; }));
  const auto offer = runOnLoop(offerer->createOffer());
  const auto answer = runOnLoop(answerer->createAnswer(offer));
  runOnLoop(offerer->acceptAnswer(answer));
  // `answered` stays null until the answerer's handler has run, hence the null test.
  const bool open =
      iterateUntil([this] { return offered->isOpen() && answered && answered->isOpen(); },
                   std::chrono::seconds(5));
  if (!open) throw std::runtime_error("the channel did not open on both sides");
}

bool PeerPair::close(std::chrono::milliseconds limit) {
  // The handlers capture `this`, so they go before the peers do.
  _subscriptions.clear();
  offerer.reset();
  answerer.reset();
  return iterateUntil([this] { return factory.running() == 0; }, limit);
}

Task<std::size_t> sendPaced(platform::DataChannel& channel, int count,
                            std::function<Bytes(int)> make) {
  AsyncEvent low;
  auto lowWatch = channel.onBufferedAmountLow([&low] { low.notifyAll(); });
  std::size_t mostQueued = 0;
  for (int i = 0; i < count; ++i) {
    while (channel.bufferedAmount() > platform::kSendHighWater) co_await low.wait();
    channel.sendBinary(make(i));
    // Measured after sending: a queue exactly at the mark still takes one more message, so the
    // result can exceed `kSendHighWater`.
    mostQueued = std::max(mostQueued, channel.bufferedAmount());
  }
  co_return mostQueued;
}

}  // namespace hv::test

// A WebRTC peer connection with data channels (full SDP after gathering, no trickle).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/listeners.h"
#include "app/async/task.h"

namespace hv::platform {

/// One ordered, reliable data channel. Messages are at most 65,536 bytes.
class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual const std::string& label() const = 0;
  virtual bool isOpen() const = 0;
  virtual void sendText(const std::string& text) = 0;
  virtual void sendBinary(const Bytes& data) = 0;
  virtual std::size_t bufferedAmount() const = 0;
  virtual void close() = 0;
  virtual Subscription onOpen(std::function<void()> listener) = 0;
  virtual Subscription onText(std::function<void(const std::string&)> listener) = 0;
  virtual Subscription onBinary(std::function<void(const Bytes&)> listener) = 0;
  virtual Subscription onBufferedAmountLow(std::function<void()> listener) = 0;
  virtual Subscription onClose(std::function<void()> listener) = 0;
};

struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;
};

enum class PeerState { connecting, connected, disconnected, failed, closed };

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  virtual std::shared_ptr<DataChannel> createDataChannel(std::string label) = 0;
  /// The local offer, with every gathered candidate in it. Abandoning the wait is safe.
  virtual Task<SessionDescription> createOffer() = 0;
  /// The local description as it stands, with the candidates gathered so far; none before
  /// an offer or answer was made. A caller that stops waiting for gathering reads it.
  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual Task<SessionDescription> createAnswer(SessionDescription offer) = 0;
  virtual Task<void> acceptAnswer(SessionDescription answer) = 0;
  virtual PeerState state() const = 0;
  virtual Subscription onStateChanged(std::function<void(PeerState)> listener) = 0;
  virtual Subscription onDataChannel(
      std::function<void(std::shared_ptr<DataChannel>)> listener) = 0;
  virtual void close() = 0;
};

class PeerConnectionFactory {
 public:
  static constexpr const char* kFacility = "peer-connection";
  virtual ~PeerConnectionFactory() = default;
  virtual std::unique_ptr<PeerConnection> create(std::vector<std::string> stunServers) = 0;
};

}  // namespace hv::platform

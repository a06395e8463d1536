// RequestMux: the requests out on a computer's connection, matched to its answer frames.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/computer/pending_request.h"
#include "app/computer/protocol/channel_frame.h"
#include "app/computer/protocol/channel_request.h"

namespace hv {

/// Gives each request an id of its own, keeps it pending until its last or error frame,
/// and hands each frame's payload to the request it answers; frames for no pending request
/// are dropped. Loop thread only.
class RequestMux {
 public:
  /// Puts a request's text on the wire; may raise `RelayException` when there is none.
  using Sender = std::function<void(const std::string& text)>;

  /// `onComputerError` hears the words of every error frame.
  explicit RequestMux(std::function<void(const std::string&)> onComputerError);

  /// Numbers `request`, registers `pending` (when given) as gone on `lane` (0: the main
  /// link) and sends it through `sender`. Registered before it goes, so a send that fails
  /// fails this request with the rest. Ids are the connection's, whichever lane they go on.
  link::RequestId send(const Sender& sender, link::ChannelRequest request,
                       std::shared_ptr<PendingRequest> pending, int lane = 0);
  bool isPending(link::RequestId id, const std::shared_ptr<PendingRequest>& pending) const;
  /// Forgets `id` when `pending` is still its request; true when it was.
  bool forget(link::RequestId id, const std::shared_ptr<PendingRequest>& pending);
  bool empty() const { return _pending.empty(); }
  /// Every pending request fails with `message`, and none is left.
  void failAll(const std::string& message);
  /// The requests gone on `lane` fail with `message`; the others stay.
  void failLane(int lane, const std::string& message);
  void onFrame(const Bytes& received);

  /// The frame payload as text, invalid UTF-8 replaced.
  static std::string textOf(const Bytes& bytes);

 private:
  std::function<void(const std::string&)> _onComputerError;
  link::RequestId _lastId = 0;
  struct Entry {
    std::shared_ptr<PendingRequest> pending;
    int lane;
  };
  std::map<link::RequestId, Entry> _pending;
};

}  // namespace hv

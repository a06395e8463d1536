// One app connected to this computer: its peer connection, its channel "hv", and the
// answers to its requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/async_event.h"
#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/crypto.h"
#include "app/platform/peer_connection.h"
#include "app/platform/tag_reader.h"
#include "server/companion/channel_request.h"
#include "server/companion/request_turns.h"
#include "server/companion/song_records.h"

namespace hv::companion {

/// What the apps are answered from: this computer's name, its music folders and songs, and
/// the readers of its files. The references outlive every link.
struct ServedLibrary {
  std::string name;
  std::vector<std::string> musicFolders;
  std::function<std::shared_ptr<const SongList>()> songs;
  const platform::Crypto& crypto;
  const platform::TagReader& tagReader;
};

/// Serves one app on the channel "hv" of its peer connection: every request in a task of
/// its own, so answers for different requests interleave, but at most `kMostReads` reads
/// and `kMostOtherAnswers` pictures and list pages at once, the others waiting their turn
/// in the order they came; files and pictures read on workers; frames sent only while the
/// channel's queue is under `kSendHighWater`, so a slow app never makes a whole file wait
/// in memory. Ends (calls `ended`, once, on the loop) when
/// the channel closes, the connection fails or stays disconnected, or the channel does not
/// open in time. Loop thread only.
class AppLink {
 public:
  /// Enough for an app that plays, crossfades and downloads ahead, with room to seek.
  static constexpr std::size_t kMostReads = 8;
  static constexpr std::size_t kMostOtherAnswers = 4;
  /// The lanes an app may open beside its main link, told in the answer to "hello".
  static constexpr int kLanes = 8;

  AppLink(std::string appKey, std::unique_ptr<platform::PeerConnection> peer,
          const ServedLibrary& library, std::function<void()> ended);
  ~AppLink();
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  const std::string& appKey() const { return _appKey; }
  bool hasEnded() const { return _ended; }
  /// The answer to the app's offer, with every candidate gathered (at most a few seconds).
  /// Raises `platform::PeerConnectionError` when the offer cannot be taken.
  Task<std::string> answer(std::string offerSdp);

 private:
  void _onChannel(std::shared_ptr<platform::DataChannel> channel);
  void _onPeerState(platform::PeerState state);
  void _onText(const std::string& text);
  void _end();
  Task<void> _serve(ChannelRequest request);
  Task<void> _read(ChannelRequest request, std::shared_ptr<bool> cancelled);
  /// The music folder and the path of the song `track` names; none when the list has no
  /// such song inside a music folder.
  std::optional<std::pair<std::string, std::string>> _placeOf(const SongList& songs,
                                                              const std::string& track) const;
  Task<void> _picture(std::uint32_t id, std::function<std::optional<Bytes>()> find);
  Task<void> _sendWhole(std::uint32_t id, Bytes payload);
  /// Sends a frame once the queue allows; false when the channel is gone.
  Task<bool> _send(Bytes frame);
  Task<void> _refuse(std::uint32_t id, std::string message);
  std::string _named(const char* pattern) const;

  std::string _appKey;
  std::unique_ptr<platform::PeerConnection> _peer;
  const ServedLibrary& _library;
  std::function<void()> _whenEnded;
  std::shared_ptr<platform::DataChannel> _channel;
  std::vector<Subscription> _subscriptions;
  TimerHandle _openTimer;
  TimerHandle _disconnectTimer;
  bool _ended = false;
  AsyncEvent _queueLow;
  /// The reads under way or waiting, by id, each with its flag that the app cancelled it.
  std::map<std::uint32_t, std::shared_ptr<bool>> _reads;
  RequestTurns _readTurns{kMostReads, "reading a song"};
  RequestTurns _otherTurns{kMostOtherAnswers, "answering an app"};
  // Last, so the answers end before the rest goes.
  TaskScope _work;
};

}  // namespace hv::companion

// What the playback engine needs from the services that feed it songs and pictures. Each
// service implements its interface (or an adapter does) and start-up hands it over; an
// engine without one treats that kind of song as having nothing to offer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/streaming_source.h"

namespace hv {

/// Song details found online; defined by the metadata lookup.
struct OnlineInfo;

/// Covers and song details for the current song. Loop thread only.
class PlaybackLookup {
 public:
  virtual ~PlaybackLookup() = default;
  /// The file name of the album's saved cover, or none.
  virtual std::optional<std::string> cachedCoverName(const Track& song) = 0;
  /// Finds the cover (online allowed) and gives its file path, or none.
  virtual Task<std::optional<std::string>> cover(TrackRef song) = 0;
  /// Finds the song's details online, or none.
  virtual Task<std::shared_ptr<const OnlineInfo>> info(TrackRef song) = 0;
};

/// One paired computer's connection, as the engine uses it. Loop thread only.
class ComputerConnection {
 public:
  virtual ~ComputerConnection() = default;
  /// Lets the next request reconnect at once.
  virtual void clearCooldown() = 0;
  /// Closes the peer connection and fails its pending requests.
  virtual void drop(const std::string& reason) = 0;
  /// Succeeds when the computer answers.
  virtual Task<void> hello() = 0;
  /// A streaming source for the song this connection was found for.
  virtual std::shared_ptr<platform::StreamingAudioSource> audioSource(std::int64_t sizeBytes,
                                                                      std::string id) = 0;
};

/// The paired computers, as the engine uses them. Loop thread only.
class ComputerLinks {
 public:
  virtual ~ComputerLinks() = default;
  /// The song's computer connection, or null when its computer is not paired.
  virtual std::shared_ptr<ComputerConnection> connectionForTrack(const Track& song) = 0;
  /// Drops every computer connection ("recovering playback").
  virtual void dropAll() = 0;
  /// Tells every connection that the network changed.
  virtual void networkChanged() = 0;
  /// The relay's base URL; empty when none is set.
  virtual std::string relayBaseUrl() const = 0;
  /// The text of the last read error a computer answered, within 20 s of it; else none.
  virtual std::optional<std::string> recentReadError() const = 0;
  virtual void clearRecentReadError() = 0;
};

/// The SSH source, as the engine uses it. Loop thread only.
class SshLink {
 public:
  virtual ~SshLink() = default;
  /// A streaming source for an "sftp://" path.
  virtual std::shared_ptr<platform::StreamingAudioSource> audioSource(const std::string& path,
                                                                      std::string id) = 0;
  /// Closes every SSH connection; the next use reconnects.
  virtual void resetConnections() = 0;
  /// Opens the file and closes it again. True when it opened, or when the server answered
  /// with an SFTP status (the server is there); raises on any other failure.
  virtual Task<bool> serverAnswers(std::string path) = 0;
};

/// What a web server said when asked for a song's address.
struct WebAnswer {
  /// Something answered: a status line, or a host that refused the connection.
  bool answered = false;
  /// The web source's sentence when the server is there and refuses the address for good
  /// (a refused connection, a client error status such as 404 or 410); none otherwise.
  std::optional<std::string> refusal{};
};

/// The web source, as the engine uses it. Loop thread only.
class WebLink {
 public:
  virtual ~WebLink() = default;
  /// Asks the server for `url` and lets the answer go at once. A time-out or an unreachable
  /// network is no answer; never raises.
  virtual Task<WebAnswer> answer(std::string url) = 0;

  /// Enriched records of songs, by path.
  using DetailsFound = std::function<void(const std::map<std::string, Track>&)>;
  /// Reads the tags of `songs` (web and SSH songs not yet probed) and gives `found` the
  /// enriched records as batches are done; completes when all are read. Never raises.
  virtual Task<void> readDetails(std::vector<TrackRef> songs, DetailsFound found) = 0;
};

/// The download-ahead cache, as the engine uses it. Loop thread only.
class DownloadAhead {
 public:
  virtual ~DownloadAhead() = default;
  /// The path of the song's complete downloaded copy, or none.
  virtual std::optional<std::string> cachedFile(const Track& song) = 0;
  /// Forgets past failures and looks for work again.
  virtual void retryFailed() = 0;
  /// Declares the songs wanted now, in priority order, and the song playing.
  virtual void want(std::vector<TrackRef> songs, TrackRef current) = 0;
  /// Deletes every copy; a running download stops.
  virtual Task<void> clear() = 0;
  /// The measured loudness of the song's downloaded copy, once it is known.
  virtual std::optional<platform::Loudness> loudnessOf(const Track& /*song*/) const {
    return std::nullopt;
  }
};

}  // namespace hv

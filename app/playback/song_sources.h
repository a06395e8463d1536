// SongSources: the services songs are read from, and what the player loads for each song.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/library/library.h"
#include "app/library/track.h"
#include "app/platform/audio_player.h"
#include "app/platform/host_channel.h"
#include "app/platform/media_session.h"
#include "app/playback/play_queue.h"
#include "app/playback/playback_links.h"

namespace hv {

/// Owned by the engine. Holds the services that join after start-up, each of which may stay
/// unset (a song of that kind then has nothing to offer), and answers for a song what the
/// player loads, what levels it and which connection carries it. It also asks the
/// download-ahead cache for the songs coming up, once per song. Loop thread only.
class SongSources {
 public:
  using LogLine = std::function<void(const std::string&)>;

  static constexpr const char* kNoLongerPaired = "That computer is no longer paired";

  SongSources(Library& library, platform::UuidGenerator& uuids, LogLine log);
  SongSources(const SongSources&) = delete;
  SongSources& operator=(const SongSources&) = delete;

  const std::shared_ptr<SshLink>& sftp() const { return _sftp; }
  const std::shared_ptr<ComputerLinks>& servers() const { return _servers; }
  const std::shared_ptr<WebLink>& web() const { return _web; }
  DownloadAhead* prefetch() const { return _prefetch.get(); }
  void setSftp(std::shared_ptr<SshLink> sftp) { _sftp = std::move(sftp); }
  void setServers(std::shared_ptr<ComputerLinks> servers) { _servers = std::move(servers); }
  void setWeb(std::shared_ptr<WebLink> web) { _web = std::move(web); }
  void setPrefetch(std::shared_ptr<DownloadAhead> prefetch) { _prefetch = std::move(prefetch); }

  /// What the player loads for `song`; `limit` is set to how long that load may take, or
  /// reset when it has none. Raises std::runtime_error when the song's source is missing.
  platform::AudioInput input(const TrackRef& song, std::optional<Duration>& limit);
  /// What the heard player can go on into without a gap: a local file, a content URI or a
  /// complete downloaded copy. None for a song that has to stream.
  std::optional<platform::AudioInput> gaplessInput(const Track& song) const;
  bool hasDownloadedCopy(const Track& song) const;

  /// Readies the song's connection: a computer may reconnect at once, and with a `reason`
  /// the old connection goes.
  void freshConnectionFor(const Track& song, const std::optional<std::string>& reason);
  void dropConnectionFor(const Track& song, const std::string& reason);
  /// Drops every computer and SSH connection, for playback rebuilt from scratch.
  void dropAll();
  /// The text of the last read error the computer of a computer song answered, lately.
  std::optional<std::string> recentReadError(const Track& song) const;
  void clearRecentReadError();
  /// Tells the computers, and lets the cache try again at once.
  void networkChanged();
  /// Lets failed downloads ahead be tried again now.
  void retryDownloads();

  /// The download-ahead switch.
  const bool& downloadAhead() const { return _downloadAhead; }
  void setDownloadAhead(bool on) { _downloadAhead = on; }
  /// What comes next changed: the cache is asked again at the next chance.
  void comingUpChanged() { _asked = false; }
  /// Asks the cache for the current song and the next ones, once the current one is buffered
  /// to its end or has played a few seconds.
  void maybeAskAhead(const platform::AudioPlayer& active, const TrackRef& current,
                     const PlayQueue& queue);

 private:
  /// The local file at `path` that plays `song`, with what levels it.
  platform::LocalFile _levelled(const Track& song, std::string path) const;
  /// What levels a song without tags: its measured loudness, from the library, the
  /// download-ahead copy or the computer that holds it.
  std::optional<platform::Loudness> _loudnessOf(const Track& song) const;
  /// The loudness of the song's album in the library, once all its songs are measured.
  std::optional<platform::Loudness> _albumLoudnessOf(const Track& song) const;

  Library& _library;
  platform::UuidGenerator& _uuids;
  LogLine _log;
  std::shared_ptr<SshLink> _sftp;
  std::shared_ptr<ComputerLinks> _servers;
  std::shared_ptr<DownloadAhead> _prefetch;
  std::shared_ptr<WebLink> _web;
  bool _downloadAhead = true;
  bool _asked = false;
};

}  // namespace hv

// PrefetchCache: network songs downloaded ahead — the current one and the next two — so
// they start at once and play on through dead zones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/byte_stream.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/http_client.h"
#include "app/platform/loudness_meter.h"
#include "app/platform/ssh_client.h"
#include "app/playback/copy_folder.h"
#include "app/playback/playback_links.h"

namespace hv {

/// One download at a time into a directory of copies named after their songs, at most
/// 400 MiB, the least recently used deleted first. Loop thread only.
class PrefetchCache : public DownloadAhead {
 public:
  using LogLine = std::function<void(const std::string&)>;
  /// Opens a file on an SSH server (the SSH source's `open`).
  using SftpOpener = std::function<Task<std::unique_ptr<platform::SftpFile>>(std::string path)>;
  /// The whole of a computer song's bytes.
  using ComputerReader = std::function<Task<ByteStream>(TrackRef song)>;

  struct Collaborators {
    platform::HttpClient& http;
    std::filesystem::path temporaryDirectory;
    SftpOpener openSftp{};
    LogLine log{};
    /// The folder's limit; no one download may grow past it either.
    std::uint64_t sizeLimit = kSizeLimit;
    /// Measures each copy once it is complete, for levelling; none: copies are not measured.
    std::shared_ptr<const platform::LoudnessMeter> meter{};
  };

  static constexpr std::uint64_t kSizeLimit = 419430400;
  static constexpr const char* kUserAgent = "Harmovia/1.0 ( https://harmovia.org/contact )";
  static constexpr Duration kResponseLimit = std::chrono::seconds(20);
  static constexpr Duration kChunkLimit = std::chrono::seconds(30);
  static constexpr Duration kRetryAfter = std::chrono::seconds(30);
  static constexpr Duration kLookAgainAfter = std::chrono::seconds(31);
  static constexpr const char* kNoComputer = "No connection to the computer";
  // Why an answer is no song to copy; the line "Not downloading ahead: {title} ({why})".
  static constexpr const char* kLiveStream = "it is a live stream";
  static constexpr const char* kPlaylistAnswer = "it is a playlist, not a file";
  static constexpr const char* kTooLarge = "it is larger than the song cache";

  explicit PrefetchCache(Collaborators collaborators);
  ~PrefetchCache() override;

  /// Prepares the directory: half-done copies of the last run go, complete ones stay.
  Task<void> init();
  void want(std::vector<TrackRef> songs, TrackRef current) override;
  std::optional<std::string> cachedFile(const Track& song) override;
  void retryFailed() override;
  Task<void> clear() override;
  std::optional<platform::Loudness> loudnessOf(const Track& song) const override;

  /// Installed by start-up once computers can be paired.
  ComputerReader readStream{};

  /// The copy's file name: two FNV-1a hashes of the path and its extension.
  static std::string fileName(const Track& song);
  static bool cacheable(const Track& song);
  const std::optional<std::filesystem::path>& directory() const { return _dir; }

 private:
  struct Opened;

  void _pump();
  void _lookAgainLater();
  Task<bool> _download(TrackRef song, std::string name, std::uint64_t generation);
  Task<Opened> _open(const TrackRef& song);
  Task<void> _trim(std::set<std::string> keep);
  void _stopRunning();

  Collaborators _c;
  std::optional<std::filesystem::path> _dir;
  std::set<std::string> _complete;
  /// The measured copies, by name.
  std::map<std::string, platform::Loudness> _loudness;
  /// The download that is running, stopped or not, until it has ended.
  std::optional<std::string> _current;
  std::uint64_t _generation = 0;
  /// The body of the running download, while it is being read.
  ByteStream* _streaming = nullptr;
  std::vector<TrackRef> _wanted;
  std::set<std::string> _keep;
  std::map<std::string, TimePoint> _failedAt;
  /// Songs whose answer showed they can never be copied: streams, playlists, the too large.
  std::set<std::string> _neverCopied;
  /// Failed downloads wait before they are tried again; one timer for the earliest.
  TimerHandle _lookAgain;
  /// Every file operation of the cache, in order, off the loop.
  CopyFolder _folder;
  TaskScope _running;
};

}  // namespace hv

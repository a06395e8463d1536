// Keeping what was playing across a restart of the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/library.h"
#include "app/platform/files/atomic_file_writer.h"
#include "app/playback/audio_handler.h"

namespace hv {

/// Saves the engine's list, order, place, up-next queue, current song and position in a
/// file, and puts them back at the next start, paused. Loop thread only.
class PlaybackMemory {
 public:
  static constexpr const char* kFileName = "playback.json";
  /// While playing, the position is written at most this often.
  static constexpr Duration kSaveInterval = std::chrono::seconds(3);
  static constexpr const char* kUnreadable = "Playback state unreadable: ";

  struct Collaborators {
    HarmoviaAudioHandler& engine;
    const Library& library;
    std::filesystem::path file;
    /// Hands new contents to the disk; by default an atomic write on a worker.
    std::function<void(std::string)> write = nullptr;
  };

  explicit PlaybackMemory(Collaborators collaborators);
  ~PlaybackMemory();
  PlaybackMemory(const PlaybackMemory&) = delete;
  PlaybackMemory& operator=(const PlaybackMemory&) = delete;

  /// Restores the saved session paused at its position; completes when its song is
  /// loaded. Songs whose files are gone are left out. A missing file restores nothing; an
  /// unreadable one is reported with one diagnostic line and ignored.
  Task<void> restore();
  /// Saves at every change of the list, the queue or the current song, and every
  /// `kSaveInterval` while the position moves. Runs until the memory is destroyed.
  void follow();
  /// Writes the present state at once and waits for the disk; for the end of the process.
  void saveBeforeExit();
  /// Saves before the process ends on SIGTERM, SIGINT or SIGHUP, then ends it by that
  /// signal as it would have ended without this. For a memory that lives for the process.
  void saveOnTermination();

  /// The file's text for a session.
  static std::string encode(const HarmoviaAudioHandler::SavedSession& session);
  /// The session a file's text describes, with the library's records for known songs and
  /// without songs that no longer exist. Raises std::runtime_error for a text that is not
  /// such a file.
  static HarmoviaAudioHandler::SavedSession decode(std::string_view text, const Library& library);

 private:
  void _changed();
  void _save();
  Task<void> _writeInBackground(std::string text);

  Collaborators _c;
  platform::AtomicFileWriter _writer;
  std::vector<Subscription> _subscriptions;
  TimerHandle _timer;
  TimerHandle _pendingSave;
  bool _writeFailed = false;
  Duration _savedPosition{};
  TaskScope _writes;
};

}  // namespace hv

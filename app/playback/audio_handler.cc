#include "app/playback/audio_handler.h"

#include "app/async/timers.h"

namespace hv {

using namespace std::chrono_literals;
using platform::AudioPlayer;
using platform::MediaAction;
using platform::MediaControl;
using platform::MediaPlaybackState;
using platform::MediaProcessingState;
using platform::ProcessingState;

HarmoviaAudioHandler::HarmoviaAudioHandler(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _library(_c.library),
      _lookup(_c.lookup),
      _crossfader(
          _c.playerFactory, _c.playerSettings,
          Crossfader::Events{
              .activeStateChanged =
                  [this] {
                    _broadcast();
                    _hold.activeStateChanged(*_crossfader.activeShared(), _watched());
                  },
              .activeCompleted = [this] { _onTrackCompleted(); },
              .activeContinued = [this] { _onContinued(); },
              .error = [this](const AudioPlayer& player,
                              const std::string& error) { _onPlayerError(player, error); },
              .activeDuration = [this](Duration reported) { _onDuration(reported); },
              .activeStreamTitle = [this](const std::string& title) { _onStreamTitle(title); },
              .start = [this](Task<void> task,
                              std::string what) { _start(std::move(task), std::move(what)); },
          }),
      _hold(_holdHooks(), _c.http, _c.tcp, holdMessage) {
  _tickTimer = currentScheduler().every(250ms, [this] { _tick(); });
  _libraryListener = _library.addListener([this] { _onLibraryChanged(); });
  _settingListeners.push_back(crossfadeSeconds.subscribe([this](int) { _armNext(); }));
  _settingListeners.push_back(fadeWithinAlbum.subscribe([this](bool) { _armNext(); }));
  _settingListeners.push_back(
      levelling.subscribe([this](platform::Levelling) { _applyLevelling(); }));
  if (!_library.tracks().empty()) _onLibraryChanged();
}

HarmoviaAudioHandler::~HarmoviaAudioHandler() = default;

void HarmoviaAudioHandler::setSftp(std::shared_ptr<SshLink> sftp) {
  _sftp = std::move(sftp);
  _hold.setLinks(_sftp, _servers);
}

void HarmoviaAudioHandler::setServers(std::shared_ptr<ComputerLinks> servers) {
  _servers = std::move(servers);
  _hold.setLinks(_sftp, _servers);
}

bool HarmoviaAudioHandler::loaded(const Track& song) const {
  const auto current = _current();
  return _loadedGeneration == _generation && !_loading && !_hold.holding() && current &&
         current->path() == song.path();
}

void HarmoviaAudioHandler::_log(const std::string& line) const {
  if (_c.playLog) _c.playLog(line);
}

void HarmoviaAudioHandler::_start(Task<void> task, std::string what) {
  _tasks.spawn(std::move(task), std::move(what));
}

void HarmoviaAudioHandler::_publishState(const std::function<void(MediaPlaybackState&)>& change) {
  auto state = mediaSession.playbackState.value();
  change(state);
  mediaSession.playbackState.set(std::move(state));
}

namespace {

MediaProcessingState mapped(ProcessingState state) {
  switch (state) {
    case ProcessingState::idle:
      return MediaProcessingState::idle;
    case ProcessingState::loading:
      return MediaProcessingState::loading;
    case ProcessingState::buffering:
      return MediaProcessingState::buffering;
    case ProcessingState::ready:
      return MediaProcessingState::ready;
    case ProcessingState::completed:
      return MediaProcessingState::completed;
  }
  return MediaProcessingState::idle;
}

}  // namespace

void HarmoviaAudioHandler::_broadcast() {
  const auto& active = _crossfader.active();
  const bool holding = _hold.holding();
  const bool playing = holding ? _hold.holdPlaying() : active.playing();
  const bool shuffle = _queue.shuffled();
  const auto now = _now();
  _publishState([&](MediaPlaybackState& state) {
    state.processingState =
        holding ? MediaProcessingState::buffering : mapped(active.processingState());
    state.playing = playing;
    state.controls = {
        {MediaAction::skipToPrevious, "media-skip-backward-symbolic", "Previous", ""},
        playing ? MediaControl{MediaAction::pause, "media-playback-pause-symbolic", "Pause", ""}
                : MediaControl{MediaAction::play, "media-playback-start-symbolic", "Play", ""},
        {MediaAction::skipToNext, "media-skip-forward-symbolic", "Next", ""},
        shuffle
            ? MediaControl{MediaAction::custom, "drawable/ic_shuffle_on", "Shuffle on", "shuffle"}
            : MediaControl{MediaAction::custom, "drawable/ic_shuffle", "Shuffle off", "shuffle"},
    };
    state.systemActions = {MediaAction::seek, MediaAction::seekForward, MediaAction::seekBackward,
                           MediaAction::setShuffleMode};
    state.compactActionIndices = {0, 1, 2};
    state.position = holding ? _hold.heldPosition() : active.position();
    state.updateTime = now;
    state.bufferedPosition = active.bufferedPosition();
    state.speed = active.speed();
    state.queueIndex = _queue.empty() ? std::nullopt : std::optional<int>(_queue.heardIndex());
    state.shuffleMode = shuffle ? platform::ShuffleMode::all : platform::ShuffleMode::none;
    state.errorCode.reset();
    state.errorMessage.clear();
  });
}

void HarmoviaAudioHandler::_tick() {
  // A copy: the watchdog may replace the players while this tick still reads one.
  const auto active = _crossfader.activeShared();
  position.set(active->position());
  if (active->playing() && active->processingState() == ProcessingState::ready)
    _lastGoodPosition = active->position();
  _hold.watch(*active, _watched());
  _maybePrefetch(_crossfader.active());
  // A downloaded copy that arrived lets the next web song follow without a gap.
  if (!_gaplessNext) _armNext();
  _maybeCrossfadeAdvance(_crossfader.active());
}

HoldSupervisor::Watched HarmoviaAudioHandler::_watched() const {
  return {.loading = _loading,
          .loadStartedAt = _loadStartedAt,
          .song = _current(),
          .lastGoodPosition = _lastGoodPosition};
}

void HarmoviaAudioHandler::_onLibraryChanged() {
  if (_library.revision() == _libraryRevision) return;
  _libraryRevision = _library.revision();
  _refreshQueueTracks([this](const std::string& path) { return _library.trackByPath(path); });
}

// Songs the library does not hold would otherwise keep the names their addresses gave
// them: their tags are read as the library's are, and each record read replaces the song
// wherever it is in the list.
void HarmoviaAudioHandler::_readDetailsOfStrangers() {
  _readingDetails.cancelAll();
  if (!_web) return;
  std::vector<TrackRef> strangers;
  for (const auto& song : _queue.tracks())
    if ((song->isRemote() || song->isSftp()) && !song->probed() && !song->live() &&
        !_library.trackByPath(song->path()))
      strangers.push_back(song);
  if (strangers.empty()) return;
  auto found = [this](const std::map<std::string, Track>& records) {
    std::map<std::string, TrackRef> shared;
    for (const auto& [path, record] : records)
      shared.emplace(path, std::make_shared<const Track>(record));
    _refreshQueueTracks([&](const std::string& path) -> TrackRef {
      // The library's record, once it holds the song, is the one to show.
      if (auto kept = _library.trackByPath(path)) return kept;
      const auto read = shared.find(path);
      return read == shared.end() ? nullptr : read->second;
    });
  };
  _readingDetails.spawn(_web->readDetails(std::move(strangers), std::move(found)),
                        "reading played songs' tags");
}

void HarmoviaAudioHandler::_refreshQueueTracks(
    const std::function<TrackRef(const std::string& path)>& fresher) {
  if (_queue.tracks().empty()) return;
  if (!_queue.refresh(fresher)) return;
  _publishQueue();
  const auto current = _current();
  const auto fresh = current ? fresher(current->path()) : nullptr;
  if (!current || !fresh || current == fresh) return;
  nowPlaying.setValue(fresh);
  if (auto item = mediaSession.mediaItem.value()) {
    if (!fresh->live()) {
      item->title = fresh->title();
      item->artist = fresh->artist();
    }
    item->album = fresh->album();
    item->genre = fresh->genre();
    if (!item->duration) item->duration = fresh->duration();
    mediaSession.mediaItem.set(std::move(item));
  }
  if (current->albumKey() != fresh->albumKey() || current->artist() != fresh->artist())
    _start(_fetchExtras(fresh), "fetching cover and details");
}

}  // namespace hv

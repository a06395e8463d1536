/*
 * Turns the current song into what the screens and the host's media session show, writing through
 * references to values the engine owns. A song change writes the bare facts at once, then starts a
 * coroutine that adds cover and details when they arrive. Between song changes, smaller updates (a
 * newer library record, the real duration, a stream's title) copy the session's media item, alter
 * the copy and set it again. Since lookups finish late, each result is checked against the song
 * playing by then.
 */
#include "app/playback/track_publisher.h"

#include "app/library/file_names.h"

namespace hv {

using platform::MediaAction;
using platform::MediaControl;
using platform::MediaPlaybackState;
using platform::MediaProcessingState;
using platform::ProcessingState;

TrackPublisher::TrackPublisher(Values values, std::shared_ptr<PlaybackLookup> lookup,
                               std::string coverAuthority, LogLine log, Start start)
    : _v(values),
      _lookup(std::move(lookup)),
      _coverAuthority(std::move(coverAuthority)),
      _log(std::move(log)),
      _start(std::move(start)) {}

// nowPlaying is set first because _fetchExtras compares its results with the current song. Details
// and stream title are cleared so that nothing of the previous song stays on screen while the
// lookups run. A song of unknown length shows zero until durationKnown reports one.
void TrackPublisher::publishTrack(const TrackRef& song, const TrackRef& next) {
  _v.nowPlaying.setValue(song);
  _v.onlineInfo.set(nullptr);
  _v.streamTitle.set(std::nullopt);
  _v.position.set(Duration::zero());
  _v.duration.set(song->duration().value_or(std::chrono::milliseconds(0)));
  const auto art = _artFor(*song);
  _v.session.mediaItem.set(_withArt(song->toMediaItem(), art));
  if (art)
    _log("Cover for " + song->title() + ": " + art->substr(art->rfind('/') + 1));
  else
    _log("Cover for " + song->title() + ": not saved yet, looking it up");
  _start(_fetchExtras(song), "fetching cover and details");
  // The head start is skipped when there is no next song, when it is a live stream, or when its
  // cover is already cached.
  if (_lookup && next && !next->live() && !_lookup->cachedCoverName(*next)) {
    auto lookup = _lookup;
    // The lambda captures nothing and takes everything as by-value parameters: these are kept in
    // the coroutine's frame, while captures would die with the lambda object when publishTrack
    // returns.
    auto warmUp = [](std::shared_ptr<PlaybackLookup> source, TrackRef upcoming) -> Task<void> {
      try {
        co_await source->cover(std::move(upcoming));
      } catch (const std::exception&) {
        // Only a head start for the next song; it is looked up again when it plays.
      }
    };
    _start(warmUp(std::move(lookup), next), "looking up the next cover");
  }
}

// Needs a current song, which is dereferenced below. The old record is read before nowPlaying is
// overwritten; read afterwards, the comparison at the end would set the fresh record against
// itself and find no change.
void TrackPublisher::replaceCurrent(const TrackRef& fresh) {
  const auto current = this->current();
  _v.nowPlaying.setValue(fresh);
  if (auto item = _v.session.mediaItem.value()) {
    // For a live stream, title and artist may hold the announced title and the station's name, put
    // there by streamTitleAnnounced, so they are left alone.
    if (!fresh->live()) {
      item->title = fresh->title();
      item->artist = fresh->artist();
    }
    item->album = fresh->album();
    item->genre = fresh->genre();
    // Only fills a gap: a duration already in the item may come from the player through
    // durationKnown and is kept.
    if (!item->duration) item->duration = fresh->duration();
    _v.session.mediaItem.set(std::move(item));
  }
  // Cover and details are looked up again only when the album or artist changed; a corrected title
  // or genre alone starts no lookup.
  if (current->albumKey() != fresh->albumKey() || current->artist() != fresh->artist())
    _start(_fetchExtras(fresh), "fetching cover and details");
}

void TrackPublisher::durationKnown(Duration reported) {
  _v.duration.set(reported);
  auto item = _v.session.mediaItem.value();
  if (item && item->duration != reported) {
    item->duration = std::chrono::duration_cast<std::chrono::milliseconds>(reported);
    _v.session.mediaItem.set(std::move(item));
  }
}

// Ignored unless the current song is live. An announcement of nothing but white space leaves the
// last title standing, and one equal to the shown title sets nothing again.
void TrackPublisher::streamTitleAnnounced(const std::string& announced) {
  const auto song = current();
  if (!song || !song->live()) return;
  const auto first = announced.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return;
  // A character that is not white space is known to exist here, so the backward search finds one
  // too. For "  Blue \r\n", first is 2 and the last is 5, which gives length 4 and "Blue".
  const auto title = announced.substr(first, announced.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (_v.streamTitle.value() == title) return;
  _v.streamTitle.set(title);
  if (auto item = _v.session.mediaItem.value()) {
    item->title = title;
    // The announced title takes the title's place, so the station's own name moves to the artist
    // line.
    item->artist = song->title();
    _v.session.mediaItem.set(std::move(item));
  }
}

void TrackPublisher::publishQueue(const PlayQueue& queue) {
  std::vector<platform::MediaItem> items;
  for (const auto& song : queue.asHeard()) items.push_back(song->toMediaItem());
  _v.session.queue.set(std::move(items));
}

// The change works on a copy that is set once, so a change of several fields is published as one.
// Fields it doesn't touch keep their last value.
void TrackPublisher::publishState(const std::function<void(MediaPlaybackState&)>& change) {
  auto state = _v.session.playbackState.value();
  change(state);
  _v.session.playbackState.set(std::move(state));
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
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new state isn't mapped.
  return MediaProcessingState::idle;
}

}  // namespace

void TrackPublisher::publishPlayback(const Heard& heard) {
  const auto& active = heard.active;
  const bool playing = heard.playing;
  const bool shuffle = heard.shuffled;
  const auto now = currentScheduler().now();
  publishState([&](MediaPlaybackState& state) {
    // While holding, the session shows buffering whatever state the player itself is in.
    state.processingState =
        heard.holding ? MediaProcessingState::buffering : mapped(active.processingState());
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
    // These are positions in the controls list above: previous, play or pause, next. Shuffle, at
    // 3, is left out of the compact view. Reordering the controls means changing these too.
    state.compactActionIndices = {0, 1, 2};
    state.position = heard.position;
    // Position and time belong together: the host works out the present position from this pair
    // and the speed.
    state.updateTime = now;
    state.bufferedPosition = active.bufferedPosition();
    state.speed = active.speed();
    state.queueIndex = heard.queueIndex;
    state.shuffleMode = shuffle ? platform::ShuffleMode::all : platform::ShuffleMode::none;
    state.errorCode.reset();
    state.errorMessage.clear();
  });
}

std::optional<std::string> TrackPublisher::_artFor(const Track& song) const {
  if (!_lookup) return std::nullopt;
  auto name = _lookup->cachedCoverName(song);
  if (!name) return std::nullopt;
  return "content://" + _coverAuthority + "/" + *name;
}

platform::MediaItem TrackPublisher::_withArt(platform::MediaItem item,
                                             const std::optional<std::string>& uri) {
  for (const char* key : {"android.media.metadata.ART_URI", "android.media.metadata.ALBUM_ART_URI",
                          "android.media.metadata.DISPLAY_ICON_URI"}) {
    if (uri)
      item.extras[key] = *uri;
    else
      item.extras.erase(key);
  }
  // Without a cover the extras are erased and this is emptied, so an item that carried another
  // cover doesn't keep it.
  item.artUri = uri.value_or("");
  return item;
}

// Takes the song by value and holds its own reference to the lookup, as both are used after
// suspension. The publisher itself must still exist when the coroutine resumes.
Task<void> TrackPublisher::_fetchExtras(TrackRef song) {
  if (!_lookup) co_return;
  const auto lookup = _lookup;
  try {
    auto found = co_await lookup->cover(song);
    // Read again after the wait, since another song may have started meanwhile. Paths are
    // compared, not pointers, so a record swapped in by replaceCurrent still counts as the same
    // song.
    const auto current = this->current();
    if (found && current && current->path() == song->path()) {
      // Prefers the content address of the cached cover and falls back to the found file's own
      // address when the cache has no name for it.
      const auto art = _artFor(*song).value_or(fileUri(*found));
      auto item = _v.session.mediaItem.value();
      if (item && item->artUri != art) {
        _v.session.mediaItem.set(_withArt(std::move(*item), art));
        _log("Cover for " + song->title() + ": found, " + art.substr(art.rfind('/') + 1));
      }
    }
  } catch (const std::exception&) {
    // No cover is shown; nothing to tell the user.
  }
  // A separate try, so that a failed cover lookup doesn't cost the song its details.
  try {
    auto details = co_await lookup->info(song);
    const auto current = this->current();
    if (current && current->path() == song->path()) _v.onlineInfo.set(std::move(details));
  } catch (const std::exception&) {
    // Same for the details.
  }
}

}  // namespace hv

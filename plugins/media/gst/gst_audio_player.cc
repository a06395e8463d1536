#include "plugins/media/gst/gst_audio_player.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "plugins/media/gst/pipeline_teardown.h"
#include "plugins/media/gst/source_setup.h"

namespace hv::media {

using platform::PlayerError;
using platform::PlayerException;
using platform::ProcessingState;

namespace {

// playbin's GstPlayFlags (the enum lives in the plugin, not in a public header).
constexpr guint kPlayAudio = 0x2;
constexpr guint kPlaySoftVolume = 0x10;

constexpr auto kStarvationCheck = std::chrono::milliseconds(250);

PlayerException interrupted(const char* why) {
  return PlayerException(PlayerError{PlayerError::kInterrupted, why});
}

GstClockTime nanoseconds(Duration d) {
  return static_cast<GstClockTime>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
}

// The URI of a local path: relative paths are taken from the working directory.
std::optional<std::string> fileUri(const std::string& path, std::string& failure) {
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute, nullptr, &error);
  g_free(absolute);
  if (!uri) {
    failure = error ? error->message : "The file name is not valid";
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string result = uri;
  g_free(uri);
  return result;
}

// A fake sink drops buffers as fast as they come unless told to wait for the clock, and a
// song would "play" in an instant. One named without a word on "sync" is made to wait, as a
// sound card would.
void clockFakeSinks(GstElement* sink, const std::string& description) {
  if (description.find("sync") != std::string::npos) return;
  const auto clock = [](GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "fakesink")
      g_object_set(element, "sync", TRUE, nullptr);
  };
  if (!GST_IS_BIN(sink)) {
    clock(sink);
    return;
  }
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    clock(GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
}

}  // namespace

namespace {

// On a streaming thread: the playbin asks for what follows while it still plays the end of
// the current input, and plays it on without a gap when given a URI now.
void onAboutToFinish(GstElement* playbin, gpointer data) {
  auto& next = **static_cast<std::shared_ptr<GstAudioPlayer::NextInput>*>(data);
  const std::lock_guard guard(next.lock);
  if (next.uri.empty()) return;
  if (next.gain) ReplayGain::expect(*next.gain, next.loudness, next.albumLoudness);
  g_object_set(playbin, "uri", next.uri.c_str(), nullptr);
  next.uri.clear();
  next.taken = true;
}

}  // namespace

GstAudioPlayer::GstAudioPlayer(platform::PlayerSettings settings, const std::string& audioSink)
    : _settings(std::move(settings)), _audioSink(audioSink) {
  _buildPipeline();
}

GstAudioPlayer::~GstAudioPlayer() {
  _watch.reset();
  _feeder.reset();
  tearDownAway(std::move(_playbin));
}

void GstAudioPlayer::_buildPipeline() {
  ElementRef playbin(gst_element_factory_make("playbin", nullptr));
  if (!playbin) throw std::runtime_error("GStreamer has no playbin");
  gst_object_ref_sink(playbin.get());
  GError* error = nullptr;
  GstElement* sink = gst_parse_bin_from_description(_audioSink.c_str(), TRUE, &error);
  if (!sink) {
    const std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("unusable audio sink \"" + _audioSink + "\": " + text);
  }
  clockFakeSinks(sink, _audioSink);
  // Audio only. No progressive download (playbin's download flag): with it, a server that
  // paused mid-body stalled playback although seconds of music had arrived. Stream
  // buffering instead keeps a few seconds in memory and seeks by Range requests.
  g_object_set(playbin.get(), "audio-sink", sink, "flags", kPlayAudio | kPlaySoftVolume, "volume",
               _volume, nullptr);
  _gain.reset();
  if (_levelling != platform::Levelling::off) {
    _gain = std::make_unique<ReplayGain>(_levelling);
    g_object_set(playbin.get(), "audio-filter", _gain->element(), nullptr);
  }
  _setup = std::make_shared<SourceSetup>(_settings.userAgent, _settings.applicationName);
  _setup->connect(playbin.get());
  _next = std::make_shared<NextInput>();
  if (_gain) _next->gain = _gain->state();
  g_signal_connect_data(
      playbin.get(), "about-to-finish", G_CALLBACK(onAboutToFinish),
      new std::shared_ptr<NextInput>(_next),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<NextInput>*>(data); },
      GConnectFlags(0));
  _watch = std::make_unique<BusWatch>(BusRef(gst_element_get_bus(playbin.get())),
                                      [this](GstMessage* message) { _onMessage(message); });
  _playbin = std::move(playbin);
  _pipelineUsed = false;
}

Subscription GstAudioPlayer::onStateChanged(std::function<void()> listener) {
  return _stateListeners.subscribe(std::move(listener));
}
Subscription GstAudioPlayer::onError(std::function<void(const PlayerError&)> listener) {
  return _errorListeners.subscribe(std::move(listener));
}
Subscription GstAudioPlayer::onDuration(std::function<void(Duration)> listener) {
  return _durationListeners.subscribe(std::move(listener));
}
Subscription GstAudioPlayer::onStreamTitle(std::function<void(const std::string&)> listener) {
  return _titleListeners.subscribe(std::move(listener));
}
Subscription GstAudioPlayer::onNextStarted(std::function<void()> listener) {
  return _nextListeners.subscribe(std::move(listener));
}

bool GstAudioPlayer::setNext(platform::AudioInput input) {
  if (_disposed || _kind != Kind::file) return false;
  std::string uri;
  std::optional<platform::Loudness> loudness, albumLoudness;
  if (auto* local = std::get_if<platform::LocalFile>(&input)) {
    std::string failure;
    auto made = fileUri(local->path, failure);
    if (!made) return false;
    uri = std::move(*made);
    loudness = local->loudness;
    albumLoudness = local->albumLoudness;
  } else if (auto* content = std::get_if<platform::ContentUri>(&input)) {
    uri = content->uri;
  } else {
    return false;
  }
  const std::lock_guard guard(_next->lock);
  if (_next->taken) return false;
  _next->uri = std::move(uri);
  _next->loudness = loudness;
  _next->albumLoudness = albumLoudness;
  return true;
}

void GstAudioPlayer::setLevelling(platform::Levelling levelling) {
  if (_disposed) return;
  _levelling = levelling;
  if (_gain) _gain->setMode(levelling);
  // On or off: the next input's playbin is built with or without the gain.
  if (!_pipelineUsed && (levelling == platform::Levelling::off) != (_gain == nullptr)) {
    _watch.reset();
    _setup->reset(nullptr);
    tearDownAway(std::move(_playbin));
    _buildPipeline();
  }
}

bool GstAudioPlayer::clearNext() {
  const std::lock_guard guard(_next->lock);
  if (_next->taken) return false;
  _next->uri.clear();
  return true;
}

void GstAudioPlayer::_interruptWaiters(const char* why) {
  if (auto done = std::exchange(_loadDone, std::nullopt))
    done->fail(std::make_exception_ptr(interrupted(why)));
  for (auto& waiter : std::exchange(_seekWaiters, {}))
    waiter.fail(std::make_exception_ptr(interrupted(why)));
}

void GstAudioPlayer::_restart() {
  ++_generation;
  _interruptWaiters("Another input, a stop or a disposal came first");
  _starvationTimer.cancel();
  {
    const std::lock_guard guard(_next->lock);
    _next->uri.clear();
    _next->taken = false;
  }
  if (_state != ProcessingState::idle && _state != ProcessingState::loading) _position = position();
  // The feeder first: its reads end, and what the old appsrc still asks is dropped.
  _feeder.reset();
  if (_pipelineUsed) {
    // A fresh playbin rather than the old one reset: going to NULL waits for the streaming
    // threads, so the old one goes down away from the loop, its bus no longer watched.
    _watch.reset();
    _setup->reset(nullptr);
    tearDownAway(std::move(_playbin));
    _buildPipeline();
  }
  _kind = Kind::none;
  _waitingForBuffer = false;
  _bufferPercent = 100;
  _seekTarget.reset();
  _seekAfterLoad.reset();
  _lastTitle.clear();
}

void GstAudioPlayer::_setState(ProcessingState state) {
  if (_state == state) return;
  _state = state;
  _stateListeners.notify();
}

void GstAudioPlayer::_applyTargetState() {
  if (_state == ProcessingState::idle || _state == ProcessingState::loading) return;
  const bool run = _playing && !_waitingForBuffer;
  gst_element_set_state(_playbin.get(), run ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  if (_kind == Kind::stream && run) _watchStarvation();
}

Task<std::optional<Duration>> GstAudioPlayer::load(platform::AudioInput input) {
  if (_disposed) throw interrupted("The player was disposed");
  std::weak_ptr<bool> alive = _alive;
  _restart();
  const std::uint64_t generation = _generation;
  _duration.reset();
  _position = {};
  _setState(ProcessingState::loading);
  if (alive.expired() || generation != _generation) throw interrupted("Another input came first");

  std::string uri;
  std::string failure;
  Kind kind = Kind::file;
  std::optional<platform::Loudness> loudness, albumLoudness;
  if (auto* local = std::get_if<platform::LocalFile>(&input)) {
    if (auto made = fileUri(local->path, failure)) uri = *made;
    loudness = local->loudness;
    albumLoudness = local->albumLoudness;
  } else if (auto* web = std::get_if<platform::WebAddress>(&input)) {
    uri = web->url;
    kind = Kind::web;
  } else if (auto* content = std::get_if<platform::ContentUri>(&input)) {
    uri = content->uri;
  } else {
    auto source = std::get<std::shared_ptr<platform::StreamingAudioSource>>(input);
    std::optional<platform::StreamingResponse> first;
    try {
      first.emplace(co_await source->request(0, std::nullopt));
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "The streaming source failed";
    }
    if (alive.expired() || generation != _generation) throw interrupted("Another input came first");
    if (first) {
      _feeder = std::make_unique<AppSrcFeeder>(std::move(source), std::move(*first));
      _setup->reset(_feeder->bridge());
      uri = "appsrc://";
      kind = Kind::stream;
    }
  }
  if (uri.empty()) {
    PlayerError error{PlayerError::kSourceFailed, failure.empty() ? "No input given" : failure};
    _fail(error);
    throw PlayerException(error);
  }

  _kind = kind;
  _pipelineUsed = true;
  if (_gain) ReplayGain::expect(*_gain->state(), loudness, albumLoudness);
  g_object_set(_playbin.get(), "uri", uri.c_str(), nullptr);
  Completer<std::optional<Duration>> done;
  _loadDone = done;
  const GstStateChangeReturn change = gst_element_set_state(_playbin.get(), GST_STATE_PAUSED);
  if (change == GST_STATE_CHANGE_FAILURE) {
    // The element that failed posted its error already; this marker comes after it and
    // fails the load only when no error did.
    gst_element_post_message(
        _playbin.get(), gst_message_new_application(GST_OBJECT(_playbin.get()),
                                                    gst_structure_new_empty("hv-load-failed")));
  } else if (change != GST_STATE_CHANGE_ASYNC) {
    _onAsyncDone();
  }
  co_return co_await done;
}

void GstAudioPlayer::play() {
  if (_disposed || _playing) return;
  _playing = true;
  _applyTargetState();
  _stateListeners.notify();
}

void GstAudioPlayer::pause() {
  if (_disposed || !_playing) return;
  _playing = false;
  _applyTargetState();
  _stateListeners.notify();
}

Task<void> GstAudioPlayer::stop() {
  if (_disposed) co_return;
  const bool changed = _playing || _state != ProcessingState::idle;
  _restart();
  _playing = false;
  _state = ProcessingState::idle;
  if (changed) _stateListeners.notify();
}

Task<void> GstAudioPlayer::seek(Duration position) {
  if (_disposed || _state == ProcessingState::idle) co_return;
  if (_state == ProcessingState::loading) {
    _seekAfterLoad = position;
    co_return;
  }
  // Accurate seeks decode from before the target; over a network that means re-reading.
  const auto flags = static_cast<GstSeekFlags>(
      GST_SEEK_FLAG_FLUSH |
      (_kind == Kind::file ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT));
  if (!gst_element_seek_simple(_playbin.get(), GST_FORMAT_TIME, flags, nanoseconds(position)))
    throw PlayerException(PlayerError{PlayerError::kInternal, "This input can’t seek"});
  _seekTarget = position;
  _position = position;
  Completer<void> done;
  _seekWaiters.push_back(done);
  if (_state == ProcessingState::completed) _setState(ProcessingState::ready);
  co_await done;
}

void GstAudioPlayer::setVolume(double volume) {
  if (_disposed) return;
  _volume = std::clamp(volume, 0.0, 1.0);
  g_object_set(_playbin.get(), "volume", _volume, nullptr);
}

Task<void> GstAudioPlayer::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  ++_generation;
  _interruptWaiters("The player was disposed");
  _starvationTimer.cancel();
  _watch.reset();
  _setup->reset(nullptr);
  _feeder.reset();
  _playing = false;
  _state = ProcessingState::idle;
  Completer<void> done;
  tearDownAway(std::move(_playbin), [done]() mutable { done.complete(); });
  co_await done;
}

Duration GstAudioPlayer::position() const {
  if (_seekTarget) return *_seekTarget;
  if (_disposed || _state == ProcessingState::idle || _state == ProcessingState::loading)
    return _position;
  gint64 at = 0;
  if (gst_element_query_position(_playbin.get(), GST_FORMAT_TIME, &at) && at >= 0)
    _position = std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(at));
  return _position;
}

Duration GstAudioPlayer::bufferedPosition() const {
  const Duration at = position();
  if (_disposed || _state == ProcessingState::idle || _state == ProcessingState::loading) return at;
  switch (_kind) {
    case Kind::web:
      if (!_duration) return at;
      return std::min(*_duration, at + _setup->bufferedAhead(*_duration).value_or(Duration{}));
    case Kind::stream: {
      // The bytes handed to appsrc, as a share of the file's length and so of its duration.
      const auto length = _feeder ? _feeder->length() : std::nullopt;
      if (!_duration || !length || *length == 0) return at;
      const double share = std::min(
          1.0, static_cast<double>(_feeder->deliveredUpTo()) / static_cast<double>(*length));
      return std::max(
          at,
          Duration(static_cast<Duration::rep>(static_cast<double>(_duration->count()) * share)));
    }
    default:
      return _duration ? std::max(at, *_duration) : at;
  }
}

// A streaming source that stops delivering raises no GStreamer message: the sink just
// runs dry. Seen from the loop, that is a position that stands still while appsrc waits.
void GstAudioPlayer::_watchStarvation() {
  if (_starvationTimer) return;
  _lastTickPosition = position();
  _starvationTimer = currentScheduler().every(kStarvationCheck, [this] { _checkStarvation(); });
}

void GstAudioPlayer::_checkStarvation() {
  if (!_feeder || !_playing ||
      (_state != ProcessingState::ready && _state != ProcessingState::buffering)) {
    _starvationTimer.cancel();
    _starvationTimer = {};
    if (_state == ProcessingState::buffering && !_waitingForBuffer)
      _setState(ProcessingState::ready);
    return;
  }
  const Duration at = position();
  const bool still = at == _lastTickPosition;
  _lastTickPosition = at;
  if (_state == ProcessingState::ready && still && _feeder->starved())
    _setState(ProcessingState::buffering);
  else if (_state == ProcessingState::buffering && !still)
    _setState(ProcessingState::ready);
}

}  // namespace hv::media

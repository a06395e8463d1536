// The player's side of its pipeline's bus: every message arrives here on the loop.
#include <gst/gst.h>

#include <chrono>
#include <utility>

#include "plugins/media/gst/gst_audio_player.h"
#include "plugins/media/gst/source_setup.h"

namespace hv::media {

using platform::PlayerError;
using platform::PlayerException;
using platform::ProcessingState;

namespace {

// The domain picks the code: any resource error is a failed source, while a stream error counts as
// unplayable only for the listed codes. GST_STREAM_ERROR_FAILED, for instance, stays internal, as
// do other domains and a null error. The message is never empty.
PlayerError playerErrorOf(const GError* error) {
  PlayerError result{PlayerError::kInternal, error && error->message ? error->message : ""};
  if (result.message.empty()) result.message = "The player failed";
  if (!error) return result;
  if (error->domain == GST_RESOURCE_ERROR) {
    result.code = PlayerError::kSourceFailed;
  } else if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT:
        result.code = PlayerError::kUnplayable;
        break;
      default:
        break;
    }
  }
  return result;
}

// Messages may carry no structure, hence the null check before the name is compared.
bool isNamed(GstMessage* message, const char* name) {
  const GstStructure* structure = gst_message_get_structure(message);
  return structure && gst_structure_has_name(structure, name);
}

}  // namespace

void GstAudioPlayer::_onMessage(GstMessage* message) {
  // The watch belongs to the current input's playbin: what older ones post is never seen.
  if (_disposed) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(_playbin.get())) _onAsyncDone();
      break;
    case GST_MESSAGE_EOS:
      _onEndOfStream();
      break;
    case GST_MESSAGE_ERROR:
      _onErrorMessage(message);
      break;
    case GST_MESSAGE_BUFFERING:
      _onBuffering(message);
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      _refreshDuration();
      break;
    case GST_MESSAGE_TAG:
      _onTag(message);
      break;
    case GST_MESSAGE_STREAM_START:
      _onStreamStart();
      break;
    case GST_MESSAGE_APPLICATION:
      if (isNamed(message, "hv-load-failed") && _loadDone)
        _fail(PlayerError{PlayerError::kInternal, "The input could not be opened"});
      break;
    default:
      break;
  }
}

// Ends a load or a seek, depending on the state. A load that starts at 30 s takes two passes: the
// first seeks to 30,000,000,000 ns and returns still loading, the second finds `_seekAfterLoad`
// empty and completes the load.
void GstAudioPlayer::_onAsyncDone() {
  if (_state == ProcessingState::loading) {
    // Taking the value out keeps the second pass from seeking again. A zero position or a refused
    // seek falls through, and the load completes where the pipeline prerolled.
    if (auto at = std::exchange(_seekAfterLoad, std::nullopt)) {
      // The load ends with the ASYNC_DONE of this seek.
      const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
      const auto target = std::chrono::duration_cast<std::chrono::nanoseconds>(*at).count();
      if (target > 0 && gst_element_seek_simple(_playbin.get(), GST_FORMAT_TIME, flags, target)) {
        _seekTarget = *at;
        return;
      }
    }
    _seekTarget.reset();
    // Runs while the state is still loading, so duration listeners stay quiet and the length goes
    // out as the result of the load.
    _refreshDuration();
    _waitingForBuffer = _kind == Kind::web && _bufferPercent < 100;
    auto done = std::exchange(_loadDone, std::nullopt);
    // The state is settled before the load completes, so code that runs on completion already sees
    // ready or buffering.
    _state = _waitingForBuffer ? ProcessingState::buffering : ProcessingState::ready;
    _applyTargetState();
    if (done) done->complete(_duration);
    _stateListeners.notify();
    return;
  }
  // A flushing seek (or a pause for buffering) settled.
  _seekTarget.reset();
  // The list is emptied before the waiters complete, so a seek started by one of them joins a
  // fresh list and not the one being walked. State listeners are told only if someone was waiting.
  auto waiters = std::exchange(_seekWaiters, {});
  for (auto& waiter : waiters) waiter.complete();
  if (!waiters.empty()) _stateListeners.notify();
}

void GstAudioPlayer::_onEndOfStream() {
  // Asked again before the state changes, so listeners that hear of the completion see the latest
  // length.
  _refreshDuration();
  position();
  _setState(ProcessingState::completed);
}

void GstAudioPlayer::_onErrorMessage(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  // Parsing hands over ownership of both the error and the debug text. `playerErrorOf` copies the
  // message, so both can be freed before `_fail` runs.
  gst_message_parse_error(message, &error, &debug);
  PlayerError failure = playerErrorOf(error);
  if (error) g_error_free(error);
  g_free(debug);
  _fail(std::move(failure));
}

// Takes the pending load out first, restarts, and turns idle before anyone is told, so listeners
// find the final state. An error listener may destroy the player; the weak pointer then has
// expired and no member is touched after that.
void GstAudioPlayer::_fail(PlayerError error) {
  std::weak_ptr<bool> alive = _alive;
  auto loadDone = std::exchange(_loadDone, std::nullopt);
  // The other elements of a failing pipeline often post errors too; they go down with it.
  _restart();
  _playing = false;
  _state = ProcessingState::idle;
  if (loadDone) loadDone->fail(std::make_exception_ptr(PlayerException(error)));
  _errorListeners.notify(error);
  if (!alive.expired()) _stateListeners.notify();
}

void GstAudioPlayer::_onBuffering(GstMessage* message) {
  if (_kind != Kind::web) return;
  gint percent = 100;
  gst_message_parse_buffering(message, &percent);
  // Kept even while loading, because `_onAsyncDone` decides by it whether the load ends in
  // buffering or ready.
  _bufferPercent = percent;
  if (_state == ProcessingState::loading || _state == ProcessingState::idle) return;
  // Playing on while the buffer drains would only make the sink skip when data comes back.
  if (percent < 100 && !_waitingForBuffer && _state != ProcessingState::completed) {
    // From ready, the levels 40, 70, 100 change the state twice: 40 starts the wait, 70 finds it
    // already running, and 100 ends it.
    _waitingForBuffer = true;
    _applyTargetState();
    _setState(ProcessingState::buffering);
  } else if (percent >= 100 && _waitingForBuffer) {
    _waitingForBuffer = false;
    _applyTargetState();
    _setState(ProcessingState::ready);
  }
}

void GstAudioPlayer::_onTag(GstMessage* message) {
  if (_kind != Kind::web) return;
  GstTagList* tags = nullptr;
  gst_message_parse_tag(message, &tags);
  // Only the sink's messages count: they come as the music reaches it.
  const bool fromSink = GST_OBJECT_FLAG_IS_SET(GST_MESSAGE_SRC(message), GST_ELEMENT_FLAG_SINK);
  gchar* title = nullptr;
  // The title is a copy that must be freed, and the tag list is owned here too; both are released
  // before the early returns below.
  if (fromSink && gst_tag_list_get_string(tags, GST_TAG_TITLE, &title) && title) {
    std::string text = title;
    g_free(title);
    gst_tag_list_unref(tags);
    // A tag at the sink doesn't tell which element it came from, so the text is compared with what
    // the ICY demuxer sent. A file's own title is dropped here.
    if (!_setup->isIcyTitle(text)) return;
    // Parsers send the title again with each update of their own tags (the bitrate).
    if (text == _lastTitle) return;
    _lastTitle = text;
    _titleListeners.notify(text);
    return;
  }
  gst_tag_list_unref(tags);
}

// Every input's stream begins with this message, once it reached the sink; only that of an
// input readied by setNext is news.
void GstAudioPlayer::_onStreamStart() {
  {
    const std::lock_guard guard(_next->lock);
    if (!std::exchange(_next->taken, false)) return;
  }
  _duration.reset();
  _position = {};
  _nextListeners.notify();
  _refreshDuration();
}

void GstAudioPlayer::_refreshDuration() {
  gint64 length = 0;
  // A failed query or a length of zero keeps the last known duration instead of clearing it.
  if (!gst_element_query_duration(_playbin.get(), GST_FORMAT_TIME, &length) || length <= 0) return;
  const auto duration = std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(length));
  // Repeated DURATION_CHANGED messages with the same length are not passed on.
  if (_duration == duration) return;
  _duration = duration;
  if (_state != ProcessingState::loading) _durationListeners.notify(duration);
}

}  // namespace hv::media

// Feeding a streaming audio source into playbin through appsrc.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/async/completer.h"
#include "app/async/task.h"
#include "app/platform/streaming_source.h"

namespace hv::media {

class AppSrcBridge;

/// Answers one appsrc's reads from a `StreamingAudioSource`, in seekable push mode: appsrc
/// asks for data and seeks on its streaming thread; the feeder answers on the loop with
/// `request(offset)` and pushes the stream's chunks while appsrc wants more. A seek cancels
/// the running read. The end of the source ends the stream; a failure of the source
/// becomes an error message of appsrc (the player's bus), carrying the failure's text.
/// Loop thread only, except `attach`. Destroying the feeder cancels the read; signals that
/// arrive later are dropped.
class AppSrcFeeder {
 public:
  /// `first` answers a request for the whole file, so the file's length is known before
  /// the pipeline starts; its stream serves the first read from byte 0.
  AppSrcFeeder(std::shared_ptr<platform::StreamingAudioSource> source,
               platform::StreamingResponse first);
  ~AppSrcFeeder();
  AppSrcFeeder(const AppSrcFeeder&) = delete;
  AppSrcFeeder& operator=(const AppSrcFeeder&) = delete;

  /// Configures playbin's appsrc and takes its signals. Any thread (playbin's source-setup).
  static void attach(const std::shared_ptr<AppSrcBridge>& bridge, GstElement* appsrc);
  const std::shared_ptr<AppSrcBridge>& bridge() const { return _bridge; }

  std::optional<std::uint64_t> length() const { return _length; }
  /// The end of the bytes handed to appsrc by the running read.
  std::uint64_t deliveredUpTo() const { return _delivered; }
  /// True while appsrc wants data and the source has not brought it yet.
  bool starved() const { return _hungry && _waiting; }

  // Called on the loop, in the order appsrc emitted the signals.
  void onNeedData();
  void onEnoughData();
  void onSeekData(std::uint64_t offset, std::uint64_t serial);

 private:
  void start(std::uint64_t offset, std::optional<platform::StreamingResponse> response);
  Task<void> pump(std::uint64_t serial, std::uint64_t offset,
                  std::optional<platform::StreamingResponse> response);
  Task<void> untilHungry();

  std::shared_ptr<platform::StreamingAudioSource> _source;
  std::optional<std::uint64_t> _length;
  std::shared_ptr<AppSrcBridge> _bridge;
  std::optional<platform::StreamingResponse> _first;
  std::uint64_t _serial = 0;
  std::uint64_t _delivered = 0;
  bool _hungry = false;
  bool _waiting = false;
  bool _started = false;
  std::optional<Completer<void>> _wake;
  SpawnHandle _pump;
};

}  // namespace hv::media

// What playbin's source and sink elements are given as it creates them.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/async/scheduler.h"

namespace hv::media {

class AppSrcBridge;

/// Answers playbin's "source-setup" (the HTTP source's user agent, the streaming source's
/// appsrc), names the player to the sound server, and keeps an eye on two elements playbin
/// makes for web inputs: the network buffer (how much is buffered ahead) and the ICY
/// demuxer (which titles are radio announcements). playbin calls from any thread, so what
/// changes is locked.
class SourceSetup : public std::enable_shared_from_this<SourceSetup> {
 public:
  SourceSetup(std::string userAgent, std::string applicationName)
      : _userAgent(std::move(userAgent)), _applicationName(std::move(applicationName)) {}
  ~SourceSetup();

  /// Connects the signals; the playbin keeps this setup alive as long as it lives.
  void connect(GstElement* playbin);
  /// Starts a new input: the bridge its appsrc serves (or null); forgets the old input's
  /// elements and titles. Loop thread.
  void reset(std::shared_ptr<AppSrcBridge> bridge);

  /// The music the network buffer holds ahead of the position, for an input of
  /// `duration`; none without a buffer or a known size.
  std::optional<Duration> bufferedAhead(Duration duration);
  /// True when the ICY demuxer sent `title` for the current input.
  bool isIcyTitle(const std::string& title);

 private:
  static void onSourceSetup(GstElement* playbin, GstElement* source, gpointer data);
  static void onElementAdded(GstBin* playbin, GstBin* bin, GstElement* element, gpointer data);
  static void onIcyPad(GstElement* demuxer, GstPad* pad, gpointer data);
  static GstPadProbeReturn onIcyEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);

  const std::string _userAgent;
  const std::string _applicationName;
  std::mutex _mutex;
  std::shared_ptr<AppSrcBridge> _bridge;
  GWeakRef _buffer{};
  std::set<std::string> _icyTitles;
};

}  // namespace hv::media

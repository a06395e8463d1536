// The media session of the desktop: the engine's published values on D-Bus (MPRIS 2), so
// media keys, Bluetooth buttons and the desktop's media controls reach the player.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/library/library.h"
#include "app/platform/host_channel.h"
#include "app/playback/audio_handler.h"

namespace hv {

/// Publishes the player as org.mpris.MediaPlayer2.harmovia on the session bus (or, when
/// another program holds that name, as ….instance<pid>) and routes the calls of media
/// controls to the engine. Without a session bus it prints one line and stays idle. Loop
/// thread only; every D-Bus callback arrives on the loop.
class MprisService {
 public:
  static constexpr const char* kBusName = "org.mpris.MediaPlayer2.harmovia";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kNoSessionBus =
      "No D-Bus session bus: media keys and the desktop\u2019s media controls are off";
  static constexpr const char* kPublished = "Media controls on D-Bus as ";

  struct Collaborators {
    HarmoviaAudioHandler& engine;
    Library& library;
    /// Hands a file or web address to the application to play.
    std::function<void(platform::HostArguments)> open;
    /// Shows the window in front.
    std::function<void()> raise;
    /// The saved cover file of a song, when there is one.
    std::function<std::optional<std::string>(const Track&)> coverPath = nullptr;
    std::string desktopEntry = "org.harmovia.Harmovia";
  };

  explicit MprisService(Collaborators collaborators);
  ~MprisService();
  MprisService(const MprisService&) = delete;
  MprisService& operator=(const MprisService&) = delete;

  /// Connects to the session bus and takes the name, without waiting.
  void start();
  /// The name taken on the bus; empty until then.
  const std::string& busName() const { return _busName; }

 private:
  static void onBusReady(GObject* source, GAsyncResult* result, gpointer self);
  static void onNameAcquired(GDBusConnection* connection, const gchar* name, gpointer self);
  static void onNameLost(GDBusConnection* connection, const gchar* name, gpointer self);
  static void onMethodCall(GDBusConnection* connection, const gchar* sender,
                           const gchar* objectPath, const gchar* interface, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection* connection, const gchar* sender,
                                 const gchar* objectPath, const gchar* interface,
                                 const gchar* property, GError** error, gpointer self);
  static gboolean onSetProperty(GDBusConnection* connection, const gchar* sender,
                                const gchar* objectPath, const gchar* interface,
                                const gchar* property, GVariant* value, GError** error,
                                gpointer self);

  void _register(GDBusConnection* connection);
  void _ownName(const std::string& name);
  void _rootCall(const std::string& method, GDBusMethodInvocation* invocation);
  void _playerCall(const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation);
  GVariant* _rootProperty(const std::string& name) const;
  GVariant* _playerProperty(const std::string& name) const;
  bool _held() const;
  GVariant* _metadata() const;
  std::string _trackId() const;
  std::optional<Duration> _length() const;
  bool _canSeek() const;
  void _seekTo(Duration target);
  void _follow();
  void _emitChanges();
  void _onPosition(Duration position);

  Collaborators _c;
  GCancellable* _cancellable = nullptr;
  GDBusConnection* _connection = nullptr;
  GDBusNodeInfo* _node = nullptr;
  std::vector<guint> _registrations;
  guint _owner = 0;
  std::string _wanted;
  std::string _busName;
  /// The player's properties as last announced, to announce only what changed.
  std::map<std::string, GVariant*> _announced;
  std::vector<Subscription> _subscriptions;
  // Where the position was last seen, to tell a jump (announced as Seeked) from playing on.
  Duration _lastPosition{};
  TimePoint _lastPositionAt{};
  std::string _lastPath;
};

}  // namespace hv

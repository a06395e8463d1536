/*
 * Publishes the player on the session bus through the MPRIS interfaces, so that desktop media
 * controls can show and steer it. Control runs from start over onBusReady to _register, which
 * exports the object, begins following the engine and then claims the bus name; later calls enter
 * through the static callbacks and go to the root or the player half. In the other direction,
 * engine changes lead to _emitChanges, which sends out only what differs from the values kept from
 * last time, while positions are checked separately for jumps. Both directions compute values from
 * the engine's present state, so answers and announcements agree.
 */
#include "app/desktop/mpris_service.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "app/async/callback_edge.h"
#include "app/async/diagnostic.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// Stands for no song, since a track id must be an object path even when nothing is playing.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* kCannotOpen = "Harmovia can only open files and web addresses";
// A position further than this from where playing on would have taken it is a jump.
constexpr Duration kJump = 1500ms;

// GDBus checks calls against this text before the callbacks run and refuses unknown members, wrong
// argument types and writes to read-only properties. The handlers rely on that and unpack values
// without testing their types. A member added here needs its own branch in the handlers, and a
// branch without an entry here cannot be reached.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The properties announced with PropertiesChanged; Position never is, as MPRIS asks.
constexpr const char* kAnnounced[] = {"PlaybackStatus", "Shuffle", "Metadata", "CanGoNext",
                                      "CanGoPrevious",  "CanPlay", "CanPause", "CanSeek"};

// What the player reads; the same list as its desktop entry.
constexpr const char* kMimeTypes[] = {"audio/mpeg",
                                      "audio/mp4",
                                      "audio/aac",
                                      "audio/x-m4a",
                                      "audio/flac",
                                      "audio/x-flac",
                                      "audio/ogg",
                                      "audio/x-vorbis+ogg",
                                      "audio/opus",
                                      "audio/x-opus+ogg",
                                      "audio/x-wav",
                                      "audio/wav",
                                      "audio/x-aiff",
                                      "audio/x-ms-wma",
                                      "audio/x-mpegurl",
                                      "audio/mpegurl",
                                      "application/vnd.apple.mpegurl",
                                      "audio/x-scpls",
                                      "application/x-ogg",
                                      nullptr};
// Keep in step with the schemes OpenUri accepts. The closing nullptr marks the end for
// g_variant_new_strv, which is given no length.
constexpr const char* kSchemes[] = {"file", "http", "https", nullptr};

// MPRIS carries times as whole microseconds in 64 bits, so 1500 ms becomes 1500000.
std::int64_t micros(Duration span) {
  return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

// The text becomes a list of one entry without being split, and empty text gives an empty list
// instead of a list with an empty name. The variant copies the text, so the local array may go.
GVariant* textList(const std::string& text) {
  const char* items[] = {text.c_str(), nullptr};
  return g_variant_new_strv(items, text.empty() ? 0 : 1);
}

// A stable object path per song, so that SetPosition can name the song it means.
std::string trackIdFor(const std::string& path) {
  std::uint64_t hash = 1469598103934665603ull;
  // The product wraps at 64 bits, as unsigned arithmetic does. Reading the bytes as unsigned char
  // keeps those above 127 from being sign-extended, so a path gives the same id on every platform.
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  // Sixteen hex digits and the terminator. Hex digits may stand in an object path, while the dots
  // and spaces of a file name may not.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("/org/harmovia/Harmovia/track/") + hex;
}

std::string uriOf(const std::string& path) {
  if (path.find("://") != std::string::npos) return path;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

MprisService::MprisService(Collaborators collaborators) : _c(std::move(collaborators)) {}

// The subscriptions go first, so that no engine event reaches a half-dismantled service.
// Cancelling makes a bus request still under way end in the cancelled branch of onBusReady. The
// name and the objects are given up while the connection is still held, and the tests skip
// whatever was not set up.
MprisService::~MprisService() {
  _subscriptions.clear();
  if (_cancellable) {
    g_cancellable_cancel(_cancellable);
    g_object_unref(_cancellable);
  }
  if (_owner) g_bus_unown_name(_owner);
  for (guint registration : _registrations)
    g_dbus_connection_unregister_object(_connection, registration);
  if (_connection) g_object_unref(_connection);
  if (_node) g_dbus_node_info_unref(_node);
  for (auto& [name, value] : _announced) g_variant_unref(value);
}

void MprisService::start() {
  // The cancellable doubles as the mark that start has run, so a second call does nothing. The
  // connection arrives later, in onBusReady.
  if (_cancellable) return;
  _cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, _cancellable, &MprisService::onBusReady, this);
}

void MprisService::onBusReady(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  if (!connection) {
    // A cancelled call may come after the service is gone: touch nothing then.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) printDiagnostic(kNoSessionBus);
    return;
  }
  static_cast<MprisService*>(self)->_register(connection);
}

void MprisService::_register(GDBusConnection* connection) {
  static const GDBusInterfaceVTable vtable = {
      &MprisService::onMethodCall, &MprisService::onGetProperty, &MprisService::onSetProperty, {}};
  // Takes over the reference that g_bus_get_finish returned; the destructor releases it.
  _connection = connection;
  _node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  for (GDBusInterfaceInfo** interface = _node->interfaces; *interface; ++interface) {
    GError* error = nullptr;
    const guint id = g_dbus_connection_register_object(_connection, kObjectPath, *interface,
                                                       &vtable, this, nullptr, &error);
    // An id of 0 means failure. Returning here leaves the name unclaimed and the engine
    // unfollowed; ids already stored are still unregistered by the destructor.
    if (!id) {
      printDiagnostic(std::string("Media controls unavailable: ") + error->message);
      g_error_free(error);
      return;
    }
    _registrations.push_back(id);
  }
  // Following comes before the name, so the first values are recorded before other programs can
  // find the player under it. The objects are registered earlier still, because a control that
  // sees the name may call at once.
  _follow();
  _ownName(kBusName);
}

void MprisService::_ownName(const std::string& name) {
  // Remembered so that onNameLost can tell which of the two names was refused.
  _wanted = name;
  // Without queueing, a name that is taken is reported to onNameLost, instead of this player
  // waiting in line behind the present owner.
  _owner = g_bus_own_name_on_connection(
      _connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &MprisService::onNameAcquired,
      &MprisService::onNameLost, this, nullptr);
}

void MprisService::onNameAcquired(GDBusConnection*, const gchar* name, gpointer self) {
  auto& service = *static_cast<MprisService*>(self);
  service._busName = name;
  printDiagnostic(kPublished + service._busName);
}

void MprisService::onNameLost(GDBusConnection*, const gchar* name, gpointer self) {
  auto& service = *static_cast<MprisService*>(self);
  service._busName.clear();
  // There are two tries at most: the plain name, then the one with the suffix. Losing the second
  // ends the attempts, which keeps this from going round for ever.
  if (service._wanted != kBusName) {
    printDiagnostic(std::string("Media controls unavailable: the name ") + name + " is taken");
    return;
  }
  // Another player instance has the name; MPRIS lets each further one add its own suffix.
  g_bus_unown_name(service._owner);
  // Process 4321 asks for kBusName with .instance4321 added. The first claim was given up just
  // before, so _owner holds a single id for the destructor to release.
  service._ownName(std::string(kBusName) + ".instance" + std::to_string(getpid()));
}

void MprisService::onMethodCall(GDBusConnection*, const gchar*, const gchar*,
                                const gchar* interface, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
  auto& service = *static_cast<MprisService*>(self);
  // On each path that returns, the handlers answer the invocation exactly once: the caller waits
  // for the answer, and giving it hands the invocation back to GDBus.
  atCallbackEdge("a media control", [&] {
    if (g_strcmp0(interface, kRootInterface) == 0)
      service._rootCall(method, invocation);
    else
      service._playerCall(method, parameters, invocation);
  });
}

GVariant* MprisService::onGetProperty(GDBusConnection*, const gchar*, const gchar*,
                                      const gchar* interface, const gchar* property, GError**,
                                      gpointer self) {
  // The value returned is newly made and floating, and GDBus takes it over.
  const auto& service = *static_cast<MprisService*>(self);
  return g_strcmp0(interface, kRootInterface) == 0 ? service._rootProperty(property)
                                                   : service._playerProperty(property);
}

gboolean MprisService::onSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GVariant* value, GError** error,
                                     gpointer self) {
  auto& service = *static_cast<MprisService*>(self);
  // Shuffle, Rate and Volume are the only properties the introspection marks as writable, and all
  // three belong to the player interface, so the interface name is not looked at.
  const std::string name = property;
  if (name == "Shuffle") {
    // The controls hear of the new value through the subscription to shuffled, not from here.
    service._c.engine.setShuffleMode(g_variant_get_boolean(value) ? platform::ShuffleMode::all
                                                                  : platform::ShuffleMode::none);
    return TRUE;
  }
  // The rate and the overall volume are fixed; a media control that sets them is told
  // nothing changed by the unchanged values it reads back.
  if (name == "Rate" || name == "Volume") return TRUE;
  // Reached only if a property is made writable in the introspection without getting a branch
  // above; GDBus refuses other writes by itself.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", property);
  return FALSE;
}

void MprisService::_rootCall(const std::string& method, GDBusMethodInvocation* invocation) {
  // Quit does nothing: the player is closed with its window (CanQuit is false).
  if (method == "Raise" && _c.raise) _c.raise();
  // A null result is sent as an empty reply, which fits methods that have no output.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Playback commands are started and answered without waiting, so the reply says that the command
// was taken, not that it succeeded; a later failure does not reach the caller.
void MprisService::_playerCall(const std::string& method, GVariant* parameters,
                               GDBusMethodInvocation* invocation) {
  auto& engine = _c.engine;
  if (method == "Play") {
    spawn(engine.play(), "play from the media controls");
  } else if (method == "Pause") {
    spawn(engine.pause(), "pause from the media controls");
  } else if (method == "PlayPause") {
    // The button does what it shows: a held song shows Paused, and Play asks again now.
    if (engine.mediaSession.playbackState.value().playing && !_held())
      spawn(engine.pause(), "pause from the media controls");
    else
      spawn(engine.play(), "play from the media controls");
  } else if (method == "Stop") {
    spawn(engine.stop(), "stop from the media controls");
  } else if (method == "Next") {
    spawn(engine.skipToNext(), "next from the media controls");
  } else if (method == "Previous") {
    spawn(engine.skipToPrevious(), "previous from the media controls");
  } else if (method == "Seek") {
    gint64 offset = 0;
    g_variant_get(parameters, "(x)", &offset);
    if (_canSeek()) {
      // The offset is in microseconds and may be negative. In a song of 200 s standing at 190 s,
      // 15000000 aims at 205 s and skips to the next song; standing at 5 s, -8000000 aims at -3 s,
      // which is raised to 0. A target of exactly 200 s still seeks.
      const auto target = engine.position.value() + std::chrono::microseconds(offset);
      const auto length = _length();
      if (length && target > *length)
        spawn(engine.skipToNext(), "next from the media controls");
      else
        _seekTo(std::max<Duration>(target, Duration::zero()));
    }
  } else if (method == "SetPosition") {
    // Borrowed from parameters through the & in the format, so it is not freed here.
    const gchar* track = nullptr;
    gint64 at = 0;
    g_variant_get(parameters, "(&ox)", &track, &at);
    const auto target = std::chrono::microseconds(at);
    const auto length = _length();
    // A position meant for another song, or outside this one, is ignored.
    if (_canSeek() && _trackId() == track && at >= 0 && (!length || target <= *length))
      _seekTo(target);
  } else if (method == "OpenUri") {
    const gchar* uri = nullptr;
    g_variant_get(parameters, "(&s)", &uri);
    gchar* scheme = g_uri_parse_scheme(uri);
    // The scheme is null when the text has none, as with a bare path, and that counts as unknown.
    // Case is ignored, so HTTP is accepted like http.
    const bool known = scheme && (g_ascii_strcasecmp(scheme, "file") == 0 ||
                                  g_ascii_strcasecmp(scheme, "http") == 0 ||
                                  g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    if (!known) {
      // This branch answers with an error and returns, because the common reply below would answer
      // the same call a second time.
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_NOT_SUPPORTED, kCannotOpen);
      return;
    }
    if (_c.open) _c.open(platform::HostArguments{{"uri", uri}});
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void MprisService::_seekTo(Duration target) {
  spawn(_c.engine.seek(target), "seeking from the media controls");
}

GVariant* MprisService::_rootProperty(const std::string& name) const {
  if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
  if (name == "CanRaise") return g_variant_new_boolean(TRUE);
  if (name == "Identity") return g_variant_new_string("Harmovia");
  if (name == "DesktopEntry") return g_variant_new_string(_c.desktopEntry.c_str());
  if (name == "SupportedUriSchemes") return g_variant_new_strv(kSchemes, -1);
  if (name == "SupportedMimeTypes") return g_variant_new_strv(kMimeTypes, -1);
  // Not met for the names in the introspection, which all have a branch above.
  return nullptr;
}

// Serves both a control that asks and _emitChanges. Each call makes a new floating variant, which
// the receiver has to take over.
GVariant* MprisService::_playerProperty(const std::string& name) const {
  const auto& engine = _c.engine;
  const auto& state = engine.mediaSession.playbackState.value();
  const auto& current = engine.nowPlaying.value();
  if (name == "PlaybackStatus") {
    // Tested in order: without a song it is Stopped; a song that plays and is not held is Playing;
    // an idle or failed one is Stopped; the rest, a held song among them, stay Paused.
    const char* status = "Paused";
    if (!current)
      status = "Stopped";
    else if (state.playing && !_held())
      status = "Playing";
    else if (state.processingState == platform::MediaProcessingState::idle ||
             state.processingState == platform::MediaProcessingState::error)
      status = "Stopped";
    return g_variant_new_string(status);
  }
  if (name == "Shuffle") return g_variant_new_boolean(engine.shuffled.value());
  if (name == "Metadata") return _metadata();
  // Read from the engine on request, because position changes are sent out only when they are
  // jumps.
  if (name == "Position") return g_variant_new_int64(micros(engine.position.value()));
  if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate")
    return g_variant_new_double(1.0);
  // The list wraps around both ways, so there is always a song before and after.
  if (name == "CanGoNext" || name == "CanGoPrevious")
    return g_variant_new_boolean(!engine.mediaSession.queue.value().empty());
  // Play is offered with no song loaded too, as long as the library has some.
  if (name == "CanPlay")
    return g_variant_new_boolean(current != nullptr || !_c.library.tracks().empty());
  if (name == "CanPause") return g_variant_new_boolean(current != nullptr);
  if (name == "CanSeek") return g_variant_new_boolean(_canSeek());
  if (name == "CanControl") return g_variant_new_boolean(TRUE);
  return nullptr;
}

std::string MprisService::_trackId() const {
  const auto& current = _c.engine.nowPlaying.value();
  return current ? trackIdFor(current->path()) : kNoTrack;
}

std::optional<Duration> MprisService::_length() const {
  const auto& item = _c.engine.mediaSession.mediaItem.value();
  // A missing, zero or negative duration counts as unknown. If zero passed as a length, Seek would
  // take any forward offset as going past the end and skip to the next song.
  if (!item || !item->duration || *item->duration <= Duration::zero()) return std::nullopt;
  return *item->duration;
}

bool MprisService::_canSeek() const {
  const auto& current = _c.engine.nowPlaying.value();
  // The same test answers CanSeek and guards Seek and SetPosition, so a control is not offered a
  // seek that would then be ignored.
  return current && !current->live() && _length().has_value();
}

GVariant* MprisService::_metadata() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  const std::string id = _trackId();
  // Added even when nothing is playing, as kNoTrack. The builder takes over the floating values
  // given to it.
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
  const auto& current = _c.engine.nowPlaying.value();
  const auto& item = _c.engine.mediaSession.mediaItem.value();
  if (current && item) {
    // The published item, not the song: a radio stream's item carries the announced title.
    g_variant_builder_add(&builder, "{sv}", "xesam:title",
                          g_variant_new_string(item->title.c_str()));
    // Artist and genre are lists in MPRIS, whereas title and album are single strings.
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", textList(item->artist));
    g_variant_builder_add(&builder, "{sv}", "xesam:album",
                          g_variant_new_string(item->album.c_str()));
    g_variant_builder_add(&builder, "{sv}", "xesam:genre", textList(item->genre));
    if (const auto length = _length())
      g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(micros(*length)));
    if (const auto url = uriOf(current->path()); !url.empty())
      g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(url.c_str()));
    if (_c.coverPath) {
      // The entry is left out when there is no cached picture or its path gives no URI.
      if (const auto cover = _c.coverPath(*current)) {
        if (const auto art = uriOf(*cover); !art.empty())
          g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                                g_variant_new_string(art.c_str()));
      }
    }
  }
  return g_variant_builder_end(&builder);
}

// A song held until its data comes back (the engine publishes it buffering, still meant to
// play). Media controls move the position on by themselves while a player says Playing, and
// MPRIS has no status for waiting, so a held song shows Paused: its position stands, as it
// does. It goes on by itself once the data is back; Stopped would say it had ended.
bool MprisService::_held() const {
  // Both parts are needed: buffering without a hold message is ordinary loading and does not turn
  // Playing into Paused.
  return _c.engine.holdMessage.value().has_value() &&
         _c.engine.mediaSession.playbackState.value().processingState ==
             platform::MediaProcessingState::buffering;
}

// Each callback holds this, so the subscriptions are kept and the destructor clears them before
// anything else. The callbacks need not say what changed, since _emitChanges compares everything
// it announces.
void MprisService::_follow() {
  auto& engine = _c.engine;
  _subscriptions.push_back(engine.mediaSession.playbackState.subscribe([this](const auto&) {
    // Playing or pausing changes how the position moves from here on.
    const auto& current = _c.engine.nowPlaying.value();
    // A fresh starting point for _onPosition. Without it, a song paused at 30 s for a minute and
    // then resumed could be expected at 90 s, and its true position would look like a jump.
    _lastPath = current ? current->path() : "";
    _lastPosition = _c.engine.position.value();
    _lastPositionAt = currentScheduler().now();
    _emitChanges();
  }));
  _subscriptions.push_back(
      engine.mediaSession.mediaItem.subscribe([this](const auto&) { _emitChanges(); }));
  _subscriptions.push_back(
      engine.mediaSession.queue.subscribe([this](const auto&) { _emitChanges(); }));
  _subscriptions.push_back(engine.shuffled.subscribe([this](bool) { _emitChanges(); }));
  _subscriptions.push_back(engine.holdMessage.subscribe([this](const auto&) { _emitChanges(); }));
  _subscriptions.push_back(engine.nowPlaying.addListener([this] { _emitChanges(); }));
  _subscriptions.push_back(_c.library.addListener([this] { _emitChanges(); }));
  _subscriptions.push_back(engine.position.subscribe([this](Duration at) { _onPosition(at); }));
  // The present values are stored without a signal, so that later comparisons report changes from
  // here on. g_variant_ref_sink makes the map the owner of each floating value.
  for (const char* name : kAnnounced) _announced[name] = g_variant_ref_sink(_playerProperty(name));
}

void MprisService::_emitChanges() {
  if (!_connection) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  bool any = false;
  for (const char* name : kAnnounced) {
    // Owned from here on: the reference is dropped when the value is unchanged, and otherwise kept
    // in _announced for the next comparison.
    GVariant* now = g_variant_ref_sink(_playerProperty(name));
    // A reference into the map, so assigning to it replaces the stored value. A name not yet
    // stored gives null and counts as changed.
    GVariant*& before = _announced[name];
    if (before && g_variant_equal(before, now)) {
      g_variant_unref(now);
      continue;
    }
    if (before) g_variant_unref(before);
    before = now;
    // The value is no longer floating, so the builder adds a reference of its own and the map
    // keeps its one.
    g_variant_builder_add(&changed, "{sv}", name, now);
    any = true;
  }
  if (!any) {
    // A builder that is not ended has to be cleared, or its memory is lost.
    g_variant_builder_clear(&changed);
    return;
  }
  // One signal carries all the changes, and the null destination sends it to every listener.
  // Making the message uses up the builder; the null after it stands for an empty list of
  // invalidated names.
  g_dbus_connection_emit_signal(
      _connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
}

void MprisService::_onPosition(Duration position) {
  const auto now = currentScheduler().now();
  const auto& current = _c.engine.nowPlaying.value();
  const std::string path = current ? current->path() : "";
  const bool playing = _c.engine.mediaSession.playbackState.value().playing;
  // While playing, the position should have moved on by the time that passed: last seen at 30 s,
  // it is expected at 31 s one second later. A report of 31.2 s passes, while 45 s goes out as
  // Seeked with 45000000. When not playing, the expected place stays at 30 s.
  const auto expected = _lastPosition + (playing ? now - _lastPositionAt : Duration::zero());
  const bool sameSong = path == _lastPath;
  // Recorded before the early return, so that a new song's first position becomes the starting
  // point for the next comparison.
  _lastPosition = position;
  _lastPositionAt = now;
  _lastPath = path;
  // Another song naturally starts at another position, and the metadata announces the change, so
  // it is not reported as a jump.
  if (!sameSong || !_connection) return;
  // Tested forwards and backwards; a difference of exactly kJump is not yet a jump.
  if (position - expected > kJump || expected - position > kJump)
    g_dbus_connection_emit_signal(_connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", micros(position)), nullptr);
}

}  // namespace hv

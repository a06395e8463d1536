// The media session on D-Bus, driven as the desktop drives it: with playerctl and gdbus.
#include "app/desktop/mpris_service.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/async/glib_scheduler.h"
#include "tests/desktop/session_bus.h"
#include "tests/playback/engine_fixture.h"

namespace hv::test {
namespace {

// Puts the service on a private bus and drives it from outside through child processes, with an
// engine on fake players behind it. A test sends a command, turns the loop until the engine shows
// the effect, and reads the result from the engine or back over the bus.
class MprisServiceTest : public ::testing::Test {
 protected:
  MprisServiceTest() {
    // The process's session bus is the test's own.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // Each test runs in a process of its own. The bus goes before the process does; that
    // must not end the process as it ends a desktop program.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // GDBus raises SIGTERM by default when the session bus connection closes. The connection is
      // shared within the process, so the setting outlives the unref below.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
    engine = std::make_unique<HarmoviaAudioHandler>(HarmoviaAudioHandler::Collaborators{
        .library = library,
        .playerFactory = players,
        .uuids = uuids,
        .http = http,
        .tcp = tcp,
        .playLog = [](const std::string&) {},
    });
    // The callbacks only record what the desktop asked for, in opened and raised, so tests can
    // check requests without a window or a real open.
    service = std::make_unique<MprisService>(MprisService::Collaborators{
        .engine = *engine,
        .library = library,
        .open = [this](platform::HostArguments item) { opened.push_back(item); },
        .raise = [this] { ++raised; },
        .coverPath = [](const Track& song) -> std::optional<std::string> {
          // Only song 0 from songs() has this album, so both the branch with a cover and the one
          // without are reachable. The space in the path shows whether the art URL is escaped.
          if (song.album() != "With Cover") return std::nullopt;
          return "/covers/a b.jpg";
        },
    });
    service->start();
    // The name arrives through the loop some time after start(). A command sent earlier would find
    // no player under it.
    iterateUntil([&] { return !service->busName().empty(); });
  }
  ~MprisServiceTest() override {
    // The service holds a reference to the engine, so it has to go first.
    service.reset();
    engine.reset();
  }

  // Songs differ by number in path, title and artist, so a test can tell which one the bus
  // reports. Each lasts 240 s, which bounds the seeks in the tests.
  static std::vector<TrackRef> songs(int n) {
    std::vector<TrackRef> list;
    for (int i = 0; i < n; ++i) {
      Track::Fields fields;
      fields.path = "/music/" + std::to_string(i) + ".flac";
      fields.title = "Song " + std::to_string(i);
      fields.artist = "Artist " + std::to_string(i);
      fields.album = i == 0 ? "With Cover" : "Album";
      fields.genre = "Jazz";
      fields.durationMs = 240'000;
      list.push_back(std::make_shared<const Track>(std::move(fields)));
    }
    return list;
  }

  // Returns only the output: a command that fails shows up as unexpected text or as an effect that
  // never comes. Use gdbusCall where the exit status matters.
  std::string playerctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"playerctl", "-p", "harmovia"});
    return runCommand(arguments, {bus.environment()}).output;
  }
  // For calls that need exact arguments, such as a position for a named track, and for the status
  // of a refused call. Arguments are in gdbus's text form for D-Bus values.
  CommandResult gdbusCall(const std::string& method, std::vector<std::string> arguments = {}) {
    std::vector<std::string> command = {"gdbus",
                                        "call",
                                        "--session",
                                        "--dest",
                                        MprisService::kBusName,
                                        "--object-path",
                                        MprisService::kObjectPath,
                                        "--method",
                                        method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command, {bus.environment()});
  }
  // An empty string stands for no current song.
  std::string playing() const {
    return engine->nowPlaying.value() ? engine->nowPlaying.value()->path() : "";
  }

  // Members are destroyed in reverse order, so the bus outlasts the loop and everything that runs
  // on it, and tags outlasts the library that refers to it. Keep this order when adding members.
  PrivateSessionBus bus;
  GLibScheduler loop;
  SchedulerScope scope{loop};
  FakeAudioPlayerFactory players;
  CountingUuids uuids;
  ScriptedHttp http;
  ScriptedTcp tcp;
  NoTags tags;
  // /dev/null is not a directory, so no cache file can exist below it: the library starts empty
  // and leaves nothing behind.
  Library library{tags, "/dev/null/library.json"};
  std::unique_ptr<HarmoviaAudioHandler> engine;
  std::unique_ptr<MprisService> service;
  std::vector<platform::HostArguments> opened;
  int raised = 0;
};

TEST_F(MprisServiceTest, TakesTheNameAndTellsWhatPlays) {
  EXPECT_EQ(service->busName(), MprisService::kBusName);
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  runOnLoop(engine->playTracks(songs(3)));
  // MPRIS gives lengths in microseconds, so 240'000 ms becomes 240000000.
  EXPECT_EQ(
      playerctl({"metadata", "--format",
                 "{{title}}|{{artist}}|{{album}}|{{xesam:genre}}|{{mpris:length}}|{{status}}"}),
      "Song 0|Artist 0|With Cover|Jazz|240000000|Playing");
  EXPECT_EQ(playerctl({"metadata", "mpris:artUrl"}), "file:///covers/a%20b.jpg");
  EXPECT_EQ(playerctl({"metadata", "xesam:url"}), "file:///music/0.flac");
  EXPECT_EQ(gdbusCall("org.freedesktop.DBus.Properties.Get", {"org.mpris.MediaPlayer2", "Identity"})
                .output,
            "(<'Harmovia'>,)");
  EXPECT_EQ(gdbusCall("org.freedesktop.DBus.Properties.Get", {"org.mpris.MediaPlayer2", "CanQuit"})
                .output,
            "(<false>,)");
}

TEST_F(MprisServiceTest, ItsCommandsActOnTheEngine) {
  runOnLoop(engine->playTracks(songs(4)));
  playerctl({"play-pause"});
  // The command and its effect on the engine are separate steps, so each effect is waited for, up
  // to 5 s, before the next command relies on it.
  EXPECT_TRUE(iterateUntil([&] { return !players.lastLoader->playing(); }, 5s));
  EXPECT_EQ(playerctl({"status"}), "Paused");
  playerctl({"play-pause"});
  EXPECT_TRUE(iterateUntil([&] { return players.lastLoader->playing(); }, 5s));
  playerctl({"next"});
  EXPECT_TRUE(iterateUntil([&] { return playing() == "/music/1.flac"; }, 5s));
  EXPECT_EQ(playerctl({"metadata", "title"}), "Song 1");
  playerctl({"previous"});
  EXPECT_TRUE(iterateUntil([&] { return playing() == "/music/0.flac"; }, 5s));
  playerctl({"position", "30"});
  EXPECT_TRUE(iterateUntil([&] { return engine->position.value() >= 30s; }, 5s));
  // The song is playing and this loop runs on real time, so the position has moved on from 30 s by
  // the time it is read. The two seconds of room allow for that.
  EXPECT_LT(engine->position.value(), 32s);
  const double shown = std::stod(playerctl({"position"}));
  EXPECT_GE(shown, 30);
  EXPECT_LT(shown, 32);
  playerctl({"shuffle", "On"});
  EXPECT_TRUE(iterateUntil([&] { return engine->shuffled.value(); }, 5s));
  EXPECT_EQ(playerctl({"shuffle"}), "On");
  EXPECT_EQ(playing(), "/music/0.flac") << "shuffling keeps the song";
  playerctl({"stop"});
  EXPECT_TRUE(iterateUntil([&] { return playerctl({"status"}) == "Stopped"; }, 5s));
}

// A song held for its data is not Playing with its position standing still: it shows Paused
// at the held position, while the engine still means to play it, and the play-pause button
// does what it shows (it asks again now rather than pausing a song nobody paused).
TEST_F(MprisServiceTest, AHeldSongShowsPausedAndItsButtonPlays) {
  Track::Fields fields{
      .path = "http://127.0.0.1:9/held.mp3", .title = "Held", .durationMs = 240'000};
  const auto song = std::make_shared<const Track>(std::move(fields));
  // The scripted error makes loading fail, which is what brings the engine to hold the song.
  players.scripts[song->path()].error = "Could not resolve host";
  runOnLoop(engine->playTracks({song}));
  ASSERT_TRUE(iterateUntil([&] { return engine->holdMessage.value().has_value(); }, 5s));
  EXPECT_TRUE(engine->mediaSession.playbackState.value().playing);
  EXPECT_EQ(playerctl({"status"}), "Paused");
  EXPECT_EQ(playerctl({"position"}), "0.000000");
  playerctl({"play-pause"});
  // The condition is never true, so this simply runs the loop for 200 ms and gives a mistaken
  // pause time to appear.
  iterateUntil([] { return false; }, 200ms);
  EXPECT_TRUE(engine->mediaSession.playbackState.value().playing) << "the held song was paused";
  EXPECT_EQ(playerctl({"status"}), "Paused");
  playerctl({"pause"});
  // The bus says Paused both before and after a real pause, so only the engine's own playing flag
  // can show that the pause took effect.
  EXPECT_TRUE(
      iterateUntil([&] { return !engine->mediaSession.playbackState.value().playing; }, 5s));
  EXPECT_EQ(playerctl({"status"}), "Paused");
}

TEST_F(MprisServiceTest, SeekingStaysInsideTheSongAndSetPositionNamesIt) {
  runOnLoop(engine->playTracks(songs(2)));
  // Paused, the position stands still, so the checks below can compare exact values.
  runOnLoop(engine->pause());
  std::string track = playerctl({"metadata", "mpris:trackid"});
  // The track id may be printed as a quoted value. Dropping the first and last characters leaves
  // the bare object path that SetPosition needs.
  if (track.size() > 2 && track.front() == '\'') track = track.substr(1, track.size() - 2);
  EXPECT_TRUE(track.starts_with("/org/harmovia/Harmovia/track/")) << track;
  // A position meant for another song is ignored.
  gdbusCall("org.mpris.MediaPlayer2.Player.SetPosition",
            {"/org/harmovia/Harmovia/track/0", "100000000"});
  gdbusCall("org.mpris.MediaPlayer2.Player.SetPosition", {track, "120000000"});
  EXPECT_TRUE(iterateUntil([&] { return engine->position.value() == 120s; }, 5s));
  // The int64 prefix keeps gdbus from taking the leading minus for an option. From 120 s, going
  // back 200 s would give -80 s, and the position stops at 0.
  gdbusCall("org.mpris.MediaPlayer2.Player.Seek", {"int64 -200000000"});
  EXPECT_TRUE(iterateUntil([&] { return engine->position.value() == 0s; }, 5s));
  // Past the end goes on to the next song, as MPRIS asks.
  gdbusCall("org.mpris.MediaPlayer2.Player.Seek", {"300000000"});
  EXPECT_TRUE(iterateUntil([&] { return playing() == "/music/1.flac"; }, 5s));
}

TEST_F(MprisServiceTest, AnnouncesChangesAndJumps) {
  runOnLoop(engine->playTracks(songs(2)));
  std::vector<std::string> heard;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // It captures nothing, so it converts to the plain function pointer GLib takes. The list travels
  // through the data pointer instead.
  const auto hear = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer data) {
    gchar* text = g_variant_print(parameters, FALSE);
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(signal) + text);
    g_free(text);
  };
  // Filtered by object path alone, so property changes and Seeked both arrive here. They are
  // delivered through the loop, so heard fills only while it is iterated.
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection, nullptr, nullptr, nullptr, MprisService::kObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, hear, &heard, nullptr);
  const auto heardWith = [&](const std::string& part) {
    return std::any_of(heard.begin(), heard.end(), [&](const std::string& each) {
      return each.find(part) != std::string::npos;
    });
  };
  runOnLoop(engine->pause());
  EXPECT_TRUE(iterateUntil([&] { return heardWith("'PlaybackStatus': <'Paused'>"); }, 5s));
  // A seek from the interface, not through the bus, is announced all the same.
  runOnLoop(engine->seek(90s));
  EXPECT_TRUE(iterateUntil([&] { return heardWith("Seeked(90000000,)"); }, 5s));
  runOnLoop(engine->skipToNext());
  EXPECT_TRUE(iterateUntil([&] { return heardWith("'xesam:title': <'Song 1'>"); }, 5s));
  // The callback writes to heard through a raw pointer, so the subscription must end before that
  // local goes away.
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  g_object_unref(connection);
}

TEST_F(MprisServiceTest, OpensFilesAndWebAddressesAndRaisesTheWindow) {
  playerctl({"open", "file:///music/a%20b.flac"});
  playerctl({"open", "https://127.0.0.1:8443/radio.m3u"});
  EXPECT_TRUE(iterateUntil([&] { return opened.size() == 2; }, 5s));
  EXPECT_EQ(opened[0].at("uri"), "file:///music/a%20b.flac");
  EXPECT_EQ(opened[1].at("uri"), "https://127.0.0.1:8443/radio.m3u");
  // A refused scheme must reach the caller as a D-Bus error, which gives gdbus a nonzero exit
  // status, and must not reach the open callback: opened stays at 2.
  const auto refused = gdbusCall("org.mpris.MediaPlayer2.Player.OpenUri", {"smb://server/x.mp3"});
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(gdbusCall("org.mpris.MediaPlayer2.Raise").status, 0);
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace hv::test

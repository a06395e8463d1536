// A new user pairs the program with the computer, tests it and plays one of its songs,
// through the program's window only: taps and keys in the window on the app's side; the
// relay and Harmovia Server as processes of their own, reached directly over real webrtcbin
// peers, and the code read off the computer's page as the user reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/computer/music_servers.h"
#include "app/computer/playback_computers.h"
#include "app/library/pc_track_ref.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/ui/library/track_list_view.h"
#include "app/ui/library/track_tile.h"
#include "app/ui/settings/add_server_page.h"
#include "app/ui/settings/music_servers_section.h"
#include "app/ui/settings/server_row.h"
#include "app/ui/shell/harmovia_app.h"
#include "app/ui/theme.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/companion/companion_process.h"
#include "tests/computer/relay_process.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/temp_folder.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui_library/library_fixture.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Member order matters here: the folder exists before the relay puts its database there, and the
// registry is declared after the stores, HTTP client and peer factory it refers to, so it is
// destroyed before them.
class NewUserTest : public ::testing::Test {
 protected:
  static constexpr const char* kComputer = "Den PC";

  void SetUp() override {
    installTheme(Gdk::Screen::get_default());
    // The songs are written before the server process starts, so that its first look at the folder
    // finds both.
    writeSongFile(folder.path() / "Music/Jazz/01.mp3", "So What", "Miles Davis", "Kind of Blue");
    writeSongFile(folder.path() / "Music/Jazz/02.mp3", "Blue in Green", "Miles Davis",
                  "Kind of Blue");
    companion = std::make_unique<CompanionProcess>(folder.path() / "Music", folder.path() / "data",
                                                   relay.url());
    // Waits for the server to report two songs. Pairing earlier could let the first sync run on an
    // unfinished library.
    ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 2 songs", 20s));
    preferences.values["relayUrl"] = relay.url();
    servers = std::make_unique<MusicServers>(MusicServers::Collaborators{
        .preferences = preferences,
        .secrets = secrets,
        .http = http,
        .crypto = crypto,
        .peers = &peers,
        .stunServers = {},
    });
    servers->attachLibrary(*world.library);
    // The engine gets its way to the computers' songs here; the last step of the test plays one of
    // them through it.
    world.engine->setServers(std::make_shared<PlaybackComputers>(*servers));
    // Settings are filled in before the app is made from the same world, so its pages find the
    // registry and the device name when they are built.
    world.settings->musicServers = servers.get();
    world.settings->deviceName = [] { return std::string("Car"); };
    app = Gtk::make_managed<HarmoviaApp>(*world.services);
    showIn(window, *app, 1280, 720);
  }
  void TearDown() override {
    settle();
    // Connections are dropped while the loop can still turn, since the wait below needs it to see
    // them end.
    servers->dropAll();
    // The webrtcbins are taken down on workers; the test waits for them.
    waitFor([this] { return peers.running() == 0; });
  }

  // Sends one key for each byte, which is right for ASCII text such as a pairing code; a character
  // of several bytes would be split.
  void typeKeys(const std::string& text) {
    for (char c : text) sendKey(window, gdk_unicode_to_keyval(static_cast<guint32>(c)));
  }

  const platform::SodiumCrypto crypto;
  UiWorld world;
  TempFolder folder;
  RelayProcess relay{"sqlite:" + (folder.path() / "relay.db").string()};
  std::unique_ptr<CompanionProcess> companion;
  platform::SoupHttpClient http;
  MemoryStore preferences;
  MemorySecrets secrets;
  webrtc::GstPeerConnectionFactory peers{{"127.0.0.1"}};
  std::unique_ptr<MusicServers> servers;
  Gtk::Window window;
  HarmoviaApp* app = nullptr;
};

TEST_F(NewUserTest, PairsWithTheCodeTheComputerShowsTestsItAndPlaysItsSongs) {
  press(*app, "Settings");
  EXPECT_TRUE(isShown(*app, MusicServersSection::kTitle));
  EXPECT_TRUE(allOf<ServerRow>(*app).empty());
  press(*app, MusicServersSection::kAdd);
  ASSERT_TRUE(waitFor([&] {
    auto pages = allOf<AddServerPage>(*app);
    return pages.size() == 1 && pages[0]->codeField().is_focus();
  }));

  // The code as the computer's page shows it, typed in lower case.
  const std::string shown = companion->showCode();
  std::string typed = shown;
  std::transform(typed.begin(), typed.end(), typed.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  typeKeys(typed);
  EXPECT_EQ(allOf<AddServerPage>(*app)[0]->codeField().get_text(), shown);
  sendKey(window, GDK_KEY_Return);
  ASSERT_TRUE(waitFor([&] { return isShown(*app, AddServerPage::pairedWith(kComputer)); }, 15s));
  EXPECT_TRUE(companion->waitUntilPaired(runOnLoop(servers->relay().publicKey())));

  press(*app, AddServerPage::kDone);
  ASSERT_TRUE(waitFor([&] { return allOf<AddServerPage>(*app).empty(); }));
  ASSERT_TRUE(waitFor([&] { return isShown(*app, kComputer); }));
  // The first sync, which pairing started, brings the computer's songs.
  EXPECT_TRUE(waitFor([&] { return isShown(*app, ServerRow::onlineWithSongs(2)); }, 30s));
  press(*app, ServerRow::kTest);
  EXPECT_TRUE(waitFor(
      [&] { return app->messageBar().message() == MusicServersSection::answered(kComputer, 2); },
      15s));

  press(*app, "Songs");
  auto* songs = allOf<TrackListView>(app->shell().navigator(4)).front();
  ASSERT_TRUE(waitFor([&] { return songs->tile(0) && songs->tile(1); }, 10s));
  TrackTile* soWhat =
      songs->tile(0)->track()->title() == "So What" ? songs->tile(0) : songs->tile(1);
  ASSERT_EQ(soWhat->track()->title(), "So What");
  EXPECT_TRUE(soWhat->track()->path().starts_with(PcTrackRef::kScheme));
  soWhat->tap();
  EXPECT_TRUE(waitFor(
      [&] {
        const TrackRef playing = world.engine->nowPlaying.value();
        return playing && playing->title() == "So What" &&
               world.engine->mediaSession.playbackState.value().playing;
      },
      15s));
}

}  // namespace
}  // namespace hv::test

// The companion's tests: a relay process, the companion's process over a fixture folder of
// songs, and two apps (a car and a laptop) that pair with it through the app's RelayClient.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "app/async/glib_scheduler.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/companion/companion_process.h"
#include "tests/support/fixture_songs.h"
#include "tests/support/loop.h"
#include "tests/support/temp_folder.h"

namespace hv::test {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Inline gives the files that include this header one shared object, which the devices and the MAC
// steps of `claim` both use.
inline const platform::SodiumCrypto crypto;

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string, not an error.
inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mask drops the file type bits, so a plain file with mode 0100600 gives 0600. A path `stat`
// can't read leaves the zeroed struct and gives 0, which matches none of the modes the tests
// expect.
inline int modeOf(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return static_cast<int>(info.st_mode & 0777);
}

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSongFile(music / "Jazz/Kind of Blue/01.mp3", "So What", "Miles Davis", "Kind of Blue");
    writeSongFile(music / "Jazz/Kind of Blue/02.mp3", "Freddie Freeloader", "Miles Davis",
                  "Kind of Blue");
  }
  // Runs the GLib callbacks that are still ready while the members they may use exist. FALSE keeps
  // an iteration from blocking, and the limit of 1000 ends the loop even if a source is always
  // ready.
  void TearDown() override {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // Uses EXPECT because ASSERT needs a void function, so the companion is returned even when its
  // port is 0. The pointer lets a test end the process and start another over the same data
  // folder.
  std::unique_ptr<CompanionProcess> startCompanion() {
    auto companion = std::make_unique<CompanionProcess>(music, data, relay.url());
    EXPECT_NE(companion->port(), 0) << "the companion did not start";
    return companion;
  }
  json call(RelayDevice& device, const char* path, ordered_json body) {
    device.use(relay.url());
    return runOnLoop(device.client->call(path, std::move(body)), 15s);
  }
  std::string keyOf(RelayDevice& device) { return runOnLoop(device.client->publicKey()); }
  // The app's side of pairing: claims the code shown as `grouped`, with the MAC the code
  // gives, or with a wrong one.
  json claim(RelayDevice& app, const std::string& grouped, const std::string& name,
             bool rightMac = true) {
    // The dashes are only for reading: the 19 characters shown become the 16 from which both the
    // MAC key and the lookup are derived. The relay is sent the lookup and the MAC, not the code.
    std::string code = grouped;
    std::erase(code, '-');
    const auto macKey = link::pairMacKey(crypto, code);
    // The wrong MAC is well formed and made with the right key, but over a name other than the one
    // sent as `app_name`.
    const std::string mac = rightMac ? link::appMac(crypto, macKey, keyOf(app), name)
                                     : link::appMac(crypto, macKey, keyOf(app), name + "!");
    json answer =
        call(app, "pair/claim",
             {{"lookup", link::pairLookup(crypto, code)}, {"app_name", name}, {"app_mac", mac}});
    // Checked for a wrong app MAC too, as the key from the code is right in both cases.
    EXPECT_EQ(answer["server_mac"],
              link::serverMac(crypto, macKey, answer["server_key"].get<std::string>(),
                              answer["server_name"].get<std::string>()))
        << "the computer opened the code with its own MAC";
    return answer;
  }
  // Pings as the app tests a computer; the answer's sender and payload, when one comes
  // within `limit`.
  std::optional<json> ping(RelayDevice& app, const std::string& serverId,
                           std::chrono::milliseconds limit = 10s) {
    // The counter is shared by both apps and gives each ping its own session, so a late answer to
    // "ping-1" isn't taken for the answer to "ping-2".
    const std::string session = "ping-" + std::to_string(++sessions);
    call(app, "signal/send",
         {{"to_server", serverId}, {"session", session}, {"payload", R"({"type":"ping"})"}});
    // Only the pauses count towards `limit`: 10 s means up to 100 polls, plus the time the calls
    // take.
    for (auto waited = 0ms; waited < limit; waited += 100ms) {
      const json mail = call(app, "signal/poll", json::object());
      for (const auto& message : mail["messages"])
        if (message["session"] == session)
          return json{{"from", message["from"]},
                      {"payload", json::parse(std::string(message["payload"]))}};
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  // Asks for the relay's view. `waitUntilPaired` asks for the companion's, and the two can differ,
  // as the restart test arranges.
  bool pairedAtRelay(RelayDevice& app, const std::string& serverId) {
    return call(app, "server/status", {{"server_ids", {serverId}}})["servers"][serverId]["paired"];
  }

  // Members are built in this order and destroyed in reverse. The paths and the relay's database
  // need `folder` first, and the devices need `http`; the relay is also gone before the folder
  // that holds its database.
  TempFolder folder;
  fs::path music = folder.path() / "Music";
  fs::path data = folder.path() / "data";
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  platform::SoupHttpClient http;
  RelayProcess relay{"sqlite:" + (folder.path() / "relay.db").string()};
  RelayDevice car{http, crypto}, laptop{http, crypto};
  int sessions = 0;
};

}  // namespace hv::test

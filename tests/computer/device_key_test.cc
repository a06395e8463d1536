// This device's identity across restarts, on the real secret store and preferences file: a
// car's head unit often has no Secret Service. Each start without one runs in a child
// process (this program, filtered to this test) whose session bus leads nowhere, because GIO
// keeps one bus connection per process; the start that finds one runs here, on the test
// session's GNOME Keyring. All of them meet the same relay process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/async/glib_scheduler.h"
#include "app/computer/music_servers.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/platform/desktop/json_preferences_store.h"
#include "app/platform/desktop/secret_service_store.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/computer/relay_process.h"
#include "tests/support/loop.h"
#include "tests/support/temp_folder.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const platform::SodiumCrypto crypto;

// What the parent hands each start of the app it runs as a child.
constexpr const char* kDataVariable = "HV_DEVICE_KEY_TEST_DATA";
constexpr const char* kRelayVariable = "HV_DEVICE_KEY_TEST_RELAY";
constexpr const char* kCodeVariable = "HV_DEVICE_KEY_TEST_CODE";

constexpr std::string_view kKeptInFile = "No Secret Service answers: this device’s key is kept in ";

// The app's own pieces for one start: the preferences file and the secret store of the
// desktop, the registry with its key file, both in `data`.
struct AppStart {
  AppStart(const fs::path& data, const std::string& relayUrl)
      : preferences(data / "preferences.json"),
        servers(MusicServers::Collaborators{.preferences = preferences,
                                            .secrets = secrets,
                                            .http = http,
                                            .crypto = crypto,
                                            .relayUrl = relayUrl,
                                            .deviceKeyFile = data / RelayClient::kKeyFileName}) {}

  platform::JsonPreferencesStore preferences;
  platform::SecretServiceStore secrets{2s};
  platform::SoupHttpClient http;
  MusicServers servers;
};

// A start of the app without a Secret Service: it pairs when given a code, and otherwise
// checks that its computer is still there.
void runAppStart() {
  GLibScheduler loop;
  SchedulerScope scope{loop};
  AppStart app(g_getenv(kDataVariable), g_getenv(kRelayVariable));
  if (const char* code = g_getenv(kCodeVariable)) {
    test::runOnLoop(app.servers.pairWithCode(code, "Car"));
    // The first sync starts and fails at once: this start has no direct connections.
  } else {
    test::runOnLoop(app.servers.refreshStatus());
    const auto& statuses = app.servers.statuses();
    ASSERT_EQ(app.servers.servers().size(), 1u) << "the computer paired at the first start";
    const std::string id = app.servers.servers()[0].id;
    ASSERT_TRUE(statuses.contains(id)) << "the relay answered for the computer";
    EXPECT_EQ(statuses.at(id).error, std::nullopt);
  }
  EXPECT_TRUE(app.secrets.keepsSecretsInMemory());
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DeviceKey, KeptInAFileOfItsOwnWithoutASecretServiceAndMovedIntoOneLater) {
  if (g_getenv(kDataVariable)) return runAppStart();
  if (!g_getenv("HV_TEST_SESSION_BUS")) GTEST_SKIP() << "runs inside scripts/test-session.sh";

  GLibScheduler loop;
  SchedulerScope scope{loop};
  test::TempFolder folder;
  const fs::path data = folder.path() / "data";
  test::RelayProcess relay("sqlite:" + (folder.path() / "relay.db").string());
  platform::SoupHttpClient http;

  // The computer, with an identity of its own, shows a code.
  test::RelayDevice computer(http, crypto);
  computer.use(relay.url());
  const std::string code = link::newPairCode(crypto);
  const std::string computerKey = test::runOnLoop(computer.client->publicKey());
  test::runOnLoop(computer.client->call(
      "pair/open", {{"lookup", link::pairLookup(crypto, code)},
                    {"server_name", "Study"},
                    {"server_mac", link::serverMac(crypto, link::pairMacKey(crypto, code),
                                                   computerKey, "Study")}}));

  const auto start = [&](std::optional<std::string> withCode) {
    std::vector<std::string> environment = {
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder.path() / "no-bus").string(),
        std::string(kDataVariable) + "=" + data.string(),
        std::string(kRelayVariable) + "=" + relay.url()};
    if (withCode) environment.push_back(std::string(kCodeVariable) + "=" + *withCode);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    test::ChildProcess child(
        fs::read_symlink("/proc/self/exe").string(),
        {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
        environment);
    const auto status = child.waitForExit(30s);
    std::string output;
    int keptLines = 0;
    for (const auto& line : child.lines()) {
      output += line + "\n";
      if (line.starts_with(kKeptInFile)) ++keptLines;
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(keptLines, 1) << "said once a start: " << output;
  };

  start(code);
  const fs::path keyFile = data / RelayClient::kKeyFileName;
  ASSERT_TRUE(fs::exists(keyFile));
  struct stat info {};
  ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600) << "readable by this user only";
  const std::string seed = contents(keyFile);

  start(std::nullopt);
  EXPECT_EQ(contents(keyFile), seed) << "the same identity, not a new one";

  // A start that finds the Secret Service moves the key there and removes the file.
  {
    AppStart app(data, relay.url());
    test::runOnLoop(app.servers.refreshStatus());
    ASSERT_EQ(app.servers.servers().size(), 1u);
    EXPECT_EQ(app.servers.statuses().at(app.servers.servers()[0].id).error, std::nullopt);
    EXPECT_FALSE(app.secrets.keepsSecretsInMemory()) << "the test session has a keyring";
    EXPECT_FALSE(fs::exists(keyFile));
    const auto kept = test::runOnLoop(app.secrets.read(RelayClient::kSeedName));
    EXPECT_EQ(kept.value_or("") + "\n", seed);
    test::runOnLoop(app.secrets.remove(RelayClient::kSeedName));
  }
}

}  // namespace
}  // namespace hv

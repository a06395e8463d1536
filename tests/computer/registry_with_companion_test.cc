// The app's registry of computers against the real relay and the real companion, each its own
// process on loopback: pairing by the code the companion's page shows, statuses, the ping, and
// removal as both the relay and the companion see it.
#include "app/computer/music_servers.h"
#include "app/computer/poster/pairing_link.h"
#include "app/platform/gio/gobject_ptr.h"
#include "tests/companion/companion_fixture.h"
#include "tests/support/memory_stores.h"

namespace hv::test {
namespace {

class RegistryWithCompanion : public CompanionTest {
 protected:
  RegistryWithCompanion() { preferences.values["relayUrl"] = relay.url(); }

  template <class T>
  T run(Task<T> task) {
    return runOnLoop(std::move(task), 30s);
  }

  MemoryStore preferences;
  MemorySecrets secrets;
  // No direct connections in this test: the first sync after pairing fails at once.
  MusicServers servers{MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto}};
};

TEST_F(RegistryWithCompanion, PairsByTheTypedCodeTestsAndRemovesTheComputer) {
  auto companion = startCompanion();
  ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 2 songs", 20s));
  std::string typed = companion->showCode();
  ASSERT_EQ(typed.size(), 19u) << typed;
  // As someone types it from the screen: lower case, spaces for dashes.
  std::replace(typed.begin(), typed.end(), '-', ' ');
  std::transform(typed.begin(), typed.end(), typed.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });

  const PairedServer den = run(servers.pairWithCode(typed, "Car"));
  EXPECT_EQ(den.name, "Den PC");
  EXPECT_EQ(servers.servers(), std::vector<PairedServer>{den});
  const std::string appKey = run(servers.relay().publicKey());
  ASSERT_TRUE(companion->waitUntilPaired(appKey));

  run(servers.refreshStatus());
  EXPECT_TRUE(servers.statuses().at(den.id).online) << "the companion polls its mailbox";
  EXPECT_EQ(run(servers.testConnection(den)), 2);
  EXPECT_EQ(servers.statuses().at(den.id).songs, 2);

  try {
    run(servers.pairWithCode(typed, "Laptop"));
    ADD_FAILURE() << "a code paired twice";
  } catch (const RelayException& error) {
    EXPECT_STREQ(error.what(),
                 "That code isn’t waiting to be paired. Make a new code on your computer and try "
                 "again.");
  }

  preferences.values["pcLibVersion:" + den.id] = std::string("v1");
  run(servers.remove(den));
  EXPECT_TRUE(servers.servers().empty());
  EXPECT_FALSE(preferences.values.contains("pcLibVersion:" + den.id));
  EXPECT_TRUE(companion->waitUntilPaired(appKey, false)) << "the companion's page lists it no more";
}

TEST_F(RegistryWithCompanion, APairingLinkPairsThroughTheRelayItNamesAndKeepsIt) {
  auto companion = startCompanion();
  ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 2 songs", 20s));
  const std::string code = companion->showCode();
  const std::string elsewhere = "http://127.0.0.1:1/harmovia/api";
  preferences.values["relayUrl"] = elsewhere;

  // Only a secure relay, or one on this machine, is taken; the setting stays as it was.
  for (const char* refused : {"http%3A%2F%2F198.51.100.7%2Fharmovia%2Fapi",
                              "ftp%3A%2F%2Frelay.example.org%2Fapi", "https%3A%2F%2F"}) {
    SCOPED_TRACE(refused);
    try {
      run(servers.pairWithCode("harmovia://pair?code=" + code + "&relay=" + refused, "Car"));
      ADD_FAILURE() << "paired through a relay that is not secure";
    } catch (const RelayException& error) {
      EXPECT_STREQ(error.what(), kRelayNotAccepted);
    }
    EXPECT_EQ(preferences.values.at("relayUrl"), platform::PreferenceValue(elsewhere));
  }

  const std::string link =
      "  harmovia://pair?code=" + code + "&relay=" +
      platform::GCharPtr(g_uri_escape_string(relay.url().c_str(), nullptr, FALSE)).get() + "\n";
  const PairedServer den = run(servers.pairWithCode(link, "Car"));
  EXPECT_EQ(den.name, "Den PC");
  EXPECT_EQ(preferences.values.at("relayUrl"), platform::PreferenceValue(relay.url()));
  run(servers.refreshStatus());
  EXPECT_TRUE(servers.statuses().at(den.id).online);
}

}  // namespace
}  // namespace hv::test

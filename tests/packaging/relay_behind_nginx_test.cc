// The relay behind the nginx example of docs/, over TLS with a certificate of the test's
// own authority: the app pairs with the real companion through https://, sees it online
// and reaches it, while the companion talks to the relay directly.
#include <gio/gio.h>

#include <regex>

#include "app/computer/music_servers.h"
#include "server/relay/relay_service.h"
#include "tests/companion/companion_fixture.h"
#include "tests/packaging/nginx_proxy.h"
#include "tests/support/memory_stores.h"

namespace hv::test {
namespace {

class RelayBehindNginx : public CompanionTest {
 protected:
  // The app's client trusts the test's authority instead of the system's: set before the
  // fixture makes its HTTP session.
  static void SetUpTestSuite() {
    authorityFolder = std::make_unique<TempFolder>();
    authority = std::make_unique<TestAuthority>(authorityFolder->path());
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(authority->authority.c_str(), &error);
    ASSERT_TRUE(database) << error->message;
    g_tls_backend_set_default_database(g_tls_backend_get_default(), database);
    g_object_unref(database);
  }
  static void TearDownTestSuite() {
    g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
    authority.reset();
    authorityFolder.reset();
  }

  template <class T>
  T run(Task<T> task) {
    return runOnLoop(std::move(task), 30s);
  }

  static inline std::unique_ptr<TempFolder> authorityFolder;
  static inline std::unique_ptr<TestAuthority> authority;
  TempFolder proxyFolder;
  NginxProxy proxy{proxyFolder.path(), *authority, relay.port()};
  MemoryStore preferences;
  MemorySecrets secrets;
  MusicServers servers{MusicServers::Collaborators{
      .preferences = preferences, .secrets = secrets, .http = http, .crypto = crypto}};
};

TEST_F(RelayBehindNginx, TheAppPairsAndReachesTheComputerThroughHttps) {
  preferences.values["relayUrl"] = proxy.url();
  auto companion = startCompanion();
  ASSERT_TRUE(companion->process().waitForLine("harmovia-server library: 2 songs", 20s));

  const PairedServer den = run(servers.pairWithCode(companion->showCode(), "Car"));
  EXPECT_EQ(den.name, "Den PC");
  const std::string appKey = run(servers.relay().publicKey());
  ASSERT_TRUE(companion->waitUntilPaired(appKey));
  run(servers.refreshStatus());
  EXPECT_TRUE(servers.statuses().at(den.id).online);
  // The ping goes through the relay's mailboxes: sent and collected through the proxy.
  EXPECT_EQ(run(servers.testConnection(den)), 2);
}

TEST_F(RelayBehindNginx, AnAddressTheCertificateDoesNotNameIsRefused) {
  // The same proxy reached under a name its certificate does not carry.
  preferences.values["relayUrl"] =
      "https://localhost:" + std::to_string(proxy.port()) + "/harmovia/api";
  auto companion = startCompanion();
  EXPECT_ANY_THROW(run(servers.pairWithCode(companion->showCode(), "Car")));
}

// A held poll answers after up to the relay's longest wait: a proxy that gives up sooner
// turns every idle computer's poll into a gateway time-out.
TEST(RelayProxyExample, WaitsLongerForAnAnswerThanTheRelayHoldsAPoll) {
  const std::string site = readFile(fs::path(HV_SOURCE_DIR) / "docs/relay-nginx.conf");
  for (const char* setting : {"proxy_read_timeout", "proxy_send_timeout"}) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(site, found, std::regex(std::string(setting) + R"( (\d+)s;)")))
        << setting;
    EXPECT_GT(std::stoi(found[1]), relay::RelayService::kLongestWait + 5) << setting;
  }
}

}  // namespace
}  // namespace hv::test

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/async/timers.h"
#include "tests/platform_ssh/ssh_test_world.h"

namespace hv::platform::test {
namespace {

using KeyKind = hv::test::SshdServer::KeyKind;

struct KeyCase {
  const char* name;
  KeyKind kind;
  const char* passphrase;
};

void PrintTo(const KeyCase& key, std::ostream* out) {
  *out << key.name;
}

class SshKeyLoginTest : public SshTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_F(SshTest, LogsInWithAPassword) {
  auto session = connect();
  EXPECT_TRUE(session->isOpen());
  const auto home = hv::test::runOnLoop(session->stat("."));
  EXPECT_EQ(home.type, SftpAttributes::Type::directory);
}

TEST_P(SshKeyLoginTest, LogsInWithAKeyAlone) {
  SshLogin login = passwordLogin();
  login.password.reset();
  // Pasted text often carries stray blank lines around the key.
  login.privateKey = "\n" + server->makeKey(GetParam().kind, GetParam().passphrase) + "\n\n";
  if (*GetParam().passphrase) login.passphrase = GetParam().passphrase;
  auto session = connect(login);
  EXPECT_TRUE(session->isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SshKeyLoginTest,
    ::testing::Values(KeyCase{"OpenSshEd25519", KeyKind::ed25519, ""},
                      KeyCase{"OpenSshEd25519WithPassphrase", KeyKind::ed25519, "correct horse"},
                      KeyCase{"PemEcdsa", KeyKind::ecdsaPem, ""},
                      KeyCase{"PemRsaWithPassphrase", KeyKind::rsaPem, "battery staple"}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(SshTest, AKeyTheServerRefusesFallsBackToThePassword) {
  SshLogin login = passwordLogin();
  login.privateKey = server->makeKey(KeyKind::ed25519, "", false);
  auto session = connect(login);
  EXPECT_TRUE(session->isOpen());
}

TEST_F(SshTest, RefusedLoginsAreLoginErrors) {
  struct Case {
    const char* what;
    std::function<void(SshLogin&)> change;
  };
  const std::vector<Case> cases = {
      {"wrong password", [](SshLogin& login) { login.password = "not the password"; }},
      {"no password or key", [](SshLogin& login) { login.password.reset(); }},
      {"blank key and no password",
       [](SshLogin& login) {
         login.password.reset();
         login.privateKey = "  \n";
       }},
      {"wrong passphrase",
       [this](SshLogin& login) {
         login.password.reset();
         login.privateKey = server->makeKey(KeyKind::ed25519, "right");
         login.passphrase = "wrong";
       }},
      {"key the server does not know",
       [this](SshLogin& login) {
         login.password.reset();
         login.privateKey = server->makeKey(KeyKind::ed25519, "", false);
       }},
      {"not a key",
       [](SshLogin& login) {
         login.password.reset();
         login.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nnonsense\n";
       }},
      {"other user", [](SshLogin& login) { login.user = "root"; }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    SshLogin login = passwordLogin();
    each.change(login);
    EXPECT_THROW(connect(login), SshLoginError);
  }
}

TEST_F(SshTest, ARefusedPortIsAConnectErrorWithTheSystemsReason) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  SshLogin login = passwordLogin();
  login.port = ntohs(address.sin_port);
  try {
    connect(login);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const SshConnectError& error) {
    EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos) << error.what();
  }
}

TEST_F(SshTest, TheCheckSeesTheServersHostKey) {
  std::optional<SshHostKey> seen;
  auto remember = [&seen](const SshHostKey& key) -> Task<bool> {
    seen = key;
    co_return true;
  };
  connect(passwordLogin(), remember);
  ASSERT_TRUE(seen);
  gsize length = 0;
  guchar* decoded = g_base64_decode(server->hostKeyBase64().c_str(), &length);
  const Bytes expected(decoded, decoded + length);
  g_free(decoded);
  EXPECT_EQ(seen->type, server->hostKeyType());
  EXPECT_EQ(seen->type, "ssh-ed25519");
  EXPECT_EQ(seen->blob, expected);

  // A server that comes back with another key presents the other key.
  server->restart(true);
  const Bytes before = seen->blob;
  connect(passwordLogin(), remember);
  EXPECT_NE(seen->blob, before);
}

TEST_F(SshTest, ARejectedHostKeyIsALoginErrorBeforeAnyCredentialIsSent) {
  auto reject = [](const SshHostKey&) -> Task<bool> { co_return false; };
  EXPECT_THROW(connect(passwordLogin(), reject), SshLoginError);
  EXPECT_THROW(connect(passwordLogin(), HostKeyCheck()), SshLoginError);
  // The server logged no login attempt for the user.
  EXPECT_EQ(server->log().find("password for"), std::string::npos) << server->log();
}

TEST_F(SshTest, AServerThatNeverFinishesTheHandshakeFailsAtTheLoginLimit) {
  // A listener that never accepts: the system completes the connection, nobody speaks.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  SshLogin login = passwordLogin();
  login.port = ntohs(address.sin_port);

  const auto start = Clock::now();
  try {
    connect(login, trustAll(), 300ms);
    ADD_FAILURE() << "logged in to a silent server";
  } catch (const SshLoginError& error) {
    EXPECT_NE(std::string(error.what()).find("300 ms"), std::string::npos) << error.what();
  }
  EXPECT_LT(Clock::now() - start, 3s);
  close(silent);
}

TEST_F(SshTest, ASlowHostKeyCheckCountsAgainstTheLoginLimit) {
  auto ponder = [](const SshHostKey&) -> Task<bool> {
    co_await sleep(10s);
    co_return true;
  };
  const auto start = Clock::now();
  EXPECT_THROW(connect(passwordLogin(), ponder, 500ms), SshLoginError);
  EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace hv::platform::test

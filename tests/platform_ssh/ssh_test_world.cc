#include "tests/platform_ssh/ssh_test_world.h"

#include <fstream>

namespace hv::platform::test {

void SshTest::SetUp() {
  if (auto reason = hv::test::SshdServer::unavailableReason()) GTEST_SKIP() << *reason;
  server.emplace();
  client.emplace(2s);
}

SshLogin SshTest::passwordLogin() const {
  SshLogin login;
  login.host = "127.0.0.1";
  login.port = server->port();
  login.user = server->user();
  login.password = server->password();
  return login;
}

HostKeyCheck SshTest::trustAll() {
  return [](const SshHostKey&) -> Task<bool> { co_return true; };
}

std::unique_ptr<SftpSession> SshTest::connect(SshLogin login, HostKeyCheck check, Duration limit) {
  return hv::test::runOnLoop(client->connect(std::move(login), std::move(check), limit), 20s);
}

void SshTest::writeFile(const std::string& name, const Bytes& content) const {
  std::ofstream out(server->files() / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

Bytes SshTest::readAll(ByteStream stream, std::chrono::milliseconds limit) {
  auto reading = [](ByteStream chunks) -> Task<Bytes> {
    auto all = chunks.readAll();
    co_return co_await std::move(all);
  };
  return hv::test::runOnLoop(reading(std::move(stream)), limit);
}

Bytes patterned(std::size_t count) {
  Bytes bytes(count);
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

}  // namespace hv::platform::test

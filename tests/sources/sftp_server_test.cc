// The SSH source against a real OpenSSH server on loopback, through the desktop client:
// a folder resolved into tracks, a song streamed by range, small files, the host key.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/async/glib_scheduler.h"
#include "app/platform/ssh/libssh_client.h"
#include "app/sources/sftp_audio_source.h"
#include "app/sources/sftp_source.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"
#include "tests/support/sshd_server.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

// Replaces an existing file. The stream is a temporary, so the data is flushed and the file closed
// when the statement ends, before the server is asked for it.
void writeFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The pattern takes 256 different values before it repeats (byte 37 is 259 - 256 = 3), so a slice
// that starts a few bytes off does not compare equal.
Bytes counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7);
  return bytes;
}

// Each test writes files below the server's folder, then drives the source's tasks on the GLib
// loop through run(). Members are destroyed in reverse order, so `source` goes first, while the
// client, stores, server and scheduler it works with still exist.
class SftpServerTest : public ::testing::Test {
 protected:
  // A skip here leaves `source` empty, and TearDown still runs after it, which is why TearDown
  // tests `source` first.
  void SetUp() override {
    if (auto reason = test::SshdServer::unavailableReason()) GTEST_SKIP() << *reason;
    server = std::make_unique<test::SshdServer>();
    source.emplace(
        SftpSource::Collaborators{.preferences = preferences, .secrets = secrets, .ssh = client});
  }
  void TearDown() override {
    if (source) source->resetConnections();
    // Runs callbacks still pending after the reset while the fixture's members are alive. FALSE
    // keeps the call from blocking; the loop ends once nothing was dispatched, or after 1000
    // rounds.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // `path` must begin with a slash and be percent-encoded already, as it is appended unchanged.
  std::string address(const std::string& path) const {
    return "sftp://" + server->user() + "@127.0.0.1:" + std::to_string(server->port()) + path;
  }
  SftpLogin login() const {
    return {.user = server->user(),
            .host = "127.0.0.1",
            .port = server->port(),
            .password = server->password()};
  }
  // Blocks the test while the loop runs the task, with a limit of 40 seconds. An exception from
  // the task comes out here, which the changed-key test relies on.
  template <class T>
  T run(Task<T> task) {
    return test::runOnLoop(std::move(task), std::chrono::seconds(40));
  }

  GLibScheduler scheduler;
  // Declared after `scheduler`, so the scope ends before the scheduler it refers to is destroyed.
  SchedulerScope scope{scheduler};
  std::unique_ptr<test::SshdServer> server;
  test::MemoryStore preferences;
  std::shared_ptr<test::MemorySecrets> secrets = std::make_shared<test::MemorySecrets>();
  std::shared_ptr<platform::SshClient> client = std::make_shared<platform::ssh::LibsshClient>();
  std::optional<SftpSource> source;
};

TEST_F(SftpServerTest, AFolderOnTheServerBecomesTracksThatStream) {
  const Bytes song = counting(300000);
  writeFile(server->files() / "Music/Band/Album/01 First.flac", song);
  writeFile(server->files() / "Music/Band/Album/cover.jpg", counting(2000));
  // Neither the cover nor this text file may turn up as a track; the size check below expects the
  // song alone.
  writeFile(server->files() / "Music/notes.txt", counting(10));
  const std::string folder = address("/~/Music");

  const auto tracks = run(source->resolve(folder, login()));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path(), address("/~/Music/Band/Album/01%20First.flac"));
  EXPECT_EQ(tracks[0].artist(), "Band");
  EXPECT_EQ(tracks[0].title(), "First");
  // The server's own key, as its .pub file has it, is what was trusted.
  gsize length = 0;
  guchar* blob = g_base64_decode(server->hostKeyBase64().c_str(), &length);
  // Copies the decoded bytes, so the GLib buffer can be freed right after.
  const std::string expected = hostKeyText({server->hostKeyType(), Bytes(blob, blob + length)});
  g_free(blob);
  EXPECT_EQ(preferences.getString(settingKeys::kSftpHostKeys),
            R"({"127.0.0.1:)" + std::to_string(server->port()) + R"(":")" + expected + R"("})");

  SftpAudioSource audio(*source, tracks[0].path(), "stream-1");
  // The end is exclusive: 201000 - 1000 = 200000 bytes are expected, while `sourceLength` is still
  // that of the whole file.
  auto part = run(audio.request(1000, 201000));
  EXPECT_EQ(part.sourceLength, song.size());
  EXPECT_EQ(run(part.stream.readAll()), Bytes(song.begin() + 1000, song.begin() + 201000));

  // No login is passed from here on; these reads depend on the resolve() above having been given
  // one.
  const auto cover = run(source->readSmallFile(address("/~/Music/Band/Album/cover.jpg")));
  EXPECT_EQ(cover, counting(2000));
  // The requested end lies past the 300000 bytes, so just the last ten come back, along with the
  // full size.
  const auto [tail, size] = run(source->readRange(tracks[0].path(), 299990, 300099));
  EXPECT_EQ(tail, Bytes(song.end() - 10, song.end()));
  EXPECT_EQ(size, 300000);
}

TEST_F(SftpServerTest, AnIpv6AddressReachesTheServerAndItsSongsRead) {
  if (!server->listensOnIpv6()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  writeFile(server->files() / "m/a b.mp3", counting(3000));
  const std::string folder =
      "sftp://" + server->user() + "@[::1]:" + std::to_string(server->port()) + "/~/m";
  SftpLogin v6 = login();
  // The login takes the bare address, while the URL and the saved key's name put it in brackets to
  // keep its colons apart from the port.
  v6.host = "::1";

  const auto tracks = run(source->resolve(folder, v6));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path(), folder + "/a%20b.mp3");
  const auto pins = nlohmann::json::parse(*preferences.getString(settingKeys::kSftpHostKeys));
  EXPECT_TRUE(pins.contains("[::1]:" + std::to_string(server->port()))) << pins.dump();
  EXPECT_EQ(run(source->readSmallFile(tracks[0].path())), counting(3000));
}

TEST_F(SftpServerTest, AnotherHostKeyLaterIsRefusedEvenWithTheRightPassword) {
  writeFile(server->files() / "m/a.mp3", counting(100));
  // This first visit stores the server's key; without it the second one would have nothing to
  // compare against.
  run(source->resolve(address("/~/m"), login()));
  server->restart(/*newHostKey=*/true);
  try {
    run(source->resolve(address("/~/m"), login()));
    ADD_FAILURE() << "a changed host key was accepted";
  } catch (const WebSourceException& error) {
    // Only the start of the message is fixed here; the reason after the colon is left open.
    EXPECT_TRUE(std::string(error.what()).starts_with("Couldn\u2019t log in to 127.0.0.1: "))
        << error.what();
  }
}

}  // namespace
}  // namespace hv

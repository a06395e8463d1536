// The SSH source on the virtual clock against an SSH server in memory: addresses, folder
// walks, logins and host keys, the shared connection, ranged reads and streaming.
#include "app/sources/sftp_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/async/virtual_scheduler.h"
#include "app/sources/sftp_audio_source.h"
#include "tests/sources/fake_ssh.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"

namespace hv {
namespace {

using test::FakeSshServer;

TEST(SftpAddressTest, ReadsTheFormsPeopleType) {
  struct Case {
    std::string typed, clean, key, remote;
  };
  const std::vector<Case> cases = {
      {"pi@server:Music", "sftp://pi@server/Music", "pi@server:22", "/Music"},
      {"pi@server:/Music", "sftp://pi@server/Music", "pi@server:22", "/Music"},
      {"pi@server:~/Music", "sftp://pi@server/~/Music", "pi@server:22", "Music"},
      {"ssh://pi@server/x", "sftp://pi@server/x", "pi@server:22", "/x"},
      {"server:/music", "sftp://server/music", "@server:22", "/music"},
      {" sftp://pi:secret@SERVER:2222/srv/My%20Music ", "sftp://pi@server:2222/srv/My%20Music",
       "pi@server:2222", "/srv/My Music"},
      {"sftp://pi@server", "sftp://pi@server", "pi@server:22", "."},
      {"sftp://pi@server/", "sftp://pi@server/", "pi@server:22", "."},
      {"sftp://pi@server/~", "sftp://pi@server/~", "pi@server:22", "."},
      {"sftp://pi@server/~/", "sftp://pi@server/~/", "pi@server:22", "."},
      {"sftp://pi@server:22/a", "sftp://pi@server:22/a", "pi@server:22", "/a"},
      {"pi@192.168.1.20:Music", "sftp://pi@192.168.1.20/Music", "pi@192.168.1.20:22", "/Music"},
      {"sftp://192.168.1.20:2222/m", "sftp://192.168.1.20:2222/m", "@192.168.1.20:2222", "/m"},
      // An IPv6 host keeps its brackets in every address and key made from it.
      {"sftp://pi@[::1]/Music", "sftp://pi@[::1]/Music", "pi@[::1]:22", "/Music"},
      {"sftp://pi:pw@[::1]:2222/Music", "sftp://pi@[::1]:2222/Music", "pi@[::1]:2222", "/Music"},
      {"pi@[::1]:Music", "sftp://pi@[::1]/Music", "pi@[::1]:22", "/Music"},
      {"[::1]:/srv", "sftp://[::1]/srv", "@[::1]:22", "/srv"},
      {"ssh://pi@[FE80::1%25eth0]/x", "sftp://pi@[fe80::1%25eth0]/x", "pi@[fe80::1%25eth0]:22",
       "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const SftpAddress address = SftpAddress::parse(c.typed);
    EXPECT_EQ(address.cleanAddress(), c.clean);
    EXPECT_EQ(address.loginKey(), c.key);
    EXPECT_EQ(address.remotePath(), c.remote);
    // What the dialog passes on is read again as the same server.
    const SftpAddress again = SftpAddress::parse(address.addressFor("ann"));
    EXPECT_EQ(again.host(), address.host());
    EXPECT_EQ(again.port(), address.port());
    EXPECT_EQ(again.user(), "ann");
  }
  EXPECT_EQ(SftpAddress::parse("sftp://pi@[::1]:2222/x").host(), "::1");
  EXPECT_EQ(SftpAddress::parse("sftp://pi@[::1]:2222/x").fileUrl("a b.mp3"),
            "sftp://pi@[::1]:2222/~/a%20b.mp3");
  EXPECT_EQ(SftpAddress::parse("pi@[::1]:x").fileUrl("/srv/a.mp3"), "sftp://pi@[::1]/srv/a.mp3");
  EXPECT_EQ(SftpAddress::hostAndPort("::1", 22), "[::1]:22");
  EXPECT_EQ(SftpAddress::hostAndPort("server", 2222), "server:2222");
  const SftpAddress withPassword = SftpAddress::parse("sftp://pi:p%40ss@server/x");
  EXPECT_EQ(withPassword.user(), "pi");
  EXPECT_EQ(withPassword.password(), "p@ss");
  EXPECT_EQ(SftpAddress::parse("sftp://pi@server/x").password(), std::nullopt);
  EXPECT_EQ(SftpAddress::parse("sftp://pi@server:22/x").fileUrl("a b.mp3"),
            "sftp://pi@server:22/~/a%20b.mp3");
  EXPECT_EQ(SftpAddress::parse("sftp://pi@server/x").fileUrl("/srv/./a"), "sftp://pi@server/srv/a");
  for (const char* bad : {"sftp://", "sftp:///path", "just words", "sftp://pi@::1/Music",
                          "pi@[::1:Music", "two words@host:x", "pi@host:a\nb",
                          // Hosts that an address written from them would not give back.
                          "sftp://pi@ho%zzst/x", "sftp://pi@a%2Fb/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SftpAddress::parse(bad), WebSourceException);
  }
  EXPECT_TRUE(SftpAddress::isSftp("ssh://x"));
  EXPECT_FALSE(SftpAddress::isSftp("SFTP://x"));
}

class SftpSourceTest : public ::testing::Test {
 protected:
  SftpSourceTest() { source.emplace(collaborators()); }

  SftpSource::Collaborators collaborators() {
    return {.preferences = preferences,
            .secrets = secrets,
            .ssh = std::make_shared<test::FakeSshClient>(server)};
  }

  template <class T>
  T run(Task<T> task) {
    return test::runVirtual(scheduler, std::move(task), std::chrono::minutes(5));
  }

  static SftpLogin login(std::string password = "pw") {
    return SftpLogin{.user = "pi", .host = "server", .port = 22, .password = std::move(password)};
  }

  std::vector<std::string> pathsOf(const std::vector<Track>& tracks) {
    std::vector<std::string> paths;
    for (const auto& track : tracks) paths.push_back(track.path());
    return paths;
  }

  std::string sentenceOf(Task<std::vector<Track>> task) {
    try {
      run(std::move(task));
    } catch (const WebSourceException& error) {
      return error.what();
    }
    return "(no failure)";
  }

  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  FakeSshServer server;
  test::MemoryStore preferences;
  std::shared_ptr<test::MemorySecrets> secrets = std::make_shared<test::MemorySecrets>();
  std::optional<SftpSource> source;
};

TEST_F(SftpSourceTest, AFolderIsWalkedByNameSkippingHiddenAndOtherFiles) {
  server.addFile("Music/b.MP3");
  server.addFile("Music/A.flac");
  server.addFile("Music/.hidden.mp3");
  server.addFile("Music/notes.txt");
  server.addFile("Music/Rock/a b.mp3");
  server.addFile("Music/.git/x.mp3");
  const auto tracks = run(source->resolve("sftp://pi:secret@server/~/Music", login()));
  EXPECT_EQ(pathsOf(tracks), (std::vector<std::string>{"sftp://pi@server/~/Music/A.flac",
                                                       "sftp://pi@server/~/Music/b.MP3",
                                                       "sftp://pi@server/~/Music/Rock/a%20b.mp3"}));
  for (const auto& track : tracks) EXPECT_EQ(track.source(), "sftp://pi@server/~/Music");
  EXPECT_EQ(tracks[2].title(), "a b");
  EXPECT_EQ(tracks[2].album(), "Rock");
}

TEST_F(SftpSourceTest, TheWalkStopsSixLevelsBelowTheChosenFolder) {
  std::string folder = "/srv";
  for (int level = 0; level <= 7; ++level) {
    server.addFile(folder + "/song" + std::to_string(level) + ".mp3");
    folder += "/d" + std::to_string(level + 1);
  }
  const auto tracks = run(source->resolve("sftp://pi@server/srv", login()));
  ASSERT_EQ(tracks.size(), 7u);  // the folder itself and six levels below it
  EXPECT_TRUE(tracks.back().path().ends_with("/d6/song6.mp3"));
}

TEST_F(SftpSourceTest, ASuccessfulFolderStoresTheLoginWithItsSecretsApart) {
  server.addFile("m/a.mp3");
  run(source->resolve("sftp://pi@server/~/m", login("hunter2")));
  const auto stored = preferences.getString(settingKeys::kSftpLogins);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, R"({"pi@server:22":{"u":"pi","h":"server","p":22}})");
  EXPECT_EQ(secrets->values.at("sftp-login:pi@server:22"), R"({"pw":"hunter2"})");

  // After a restart the login is whole again, and works without being typed.
  SftpSource restarted(collaborators());
  run(restarted.load());
  ASSERT_TRUE(restarted.loginFor("pi@SERVER:m"));
  EXPECT_EQ(restarted.loginFor("pi@server:m")->password, "hunter2");
  EXPECT_EQ(run(restarted.resolve("sftp://pi@server/~/m")).size(), 1u);
}

TEST_F(SftpSourceTest, ALoginStillHoldingItsPasswordInThePreferencesMovesItOut) {
  preferences.values[settingKeys::kSftpLogins] =
      std::string(R"({"pi@server:22":{"u":"pi","h":"server","p":22.0,"pw":"old"}})");
  run(source->load());
  server.addFile("m/a.mp3");
  server.password = "old";
  run(source->resolve("sftp://pi@server/~/m"));
  EXPECT_EQ(preferences.getString(settingKeys::kSftpLogins),
            R"({"pi@server:22":{"u":"pi","h":"server","p":22}})");
  EXPECT_EQ(secrets->values.at("sftp-login:pi@server:22"), R"({"pw":"old"})");
}

TEST_F(SftpSourceTest, ADamagedStoredLoginOrHostKeyIsSkippedAndTheOthersStayInForce) {
  const std::string serverKey = hostKeyText(server.hostKey);
  preferences.values[settingKeys::kSftpLogins] = std::string(
      R"({"a@server:22":{"u":5,"h":"server"},"b@server:22":"text","c@server:22":{"u":"c"},)"
      R"("d@server:22":{"u":"d","h":"server","p":1e300},)"
      R"("e@server:22":{"u":"e","h":"server","p":"22"},"f@server:22":{"u":"f","h":"server"},)"
      R"("pi@server:22":{"u":"pi","h":"server","p":22}})");
  preferences.values[settingKeys::kSftpHostKeys] =
      std::string(R"({"elsewhere:22":"ssh-ed25519:QUFBQQ==","broken:22":7,"server:22":")" +
                  serverKey + R"("})");
  secrets->values["sftp-login:pi@server:22"] = R"({"pw":"pw"})";
  secrets->values["sftp-login:f@server:22"] = R"({"pw":"unfinished)";

  testing::internal::CaptureStdout();
  run(source->load());
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 7) << lines;
  EXPECT_NE(lines.find(R"(Skipped the stored SSH login "d@server:22": its port is not a TCP port)"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("unfinished"), std::string::npos) << "a secret stays out of the output";
  for (const char* skipped : {"a@server:m", "b@server:m", "c@server:m", "d@server:m", "e@server:m"})
    EXPECT_FALSE(source->loginFor(skipped)) << skipped;
  ASSERT_TRUE(source->loginFor("f@server:m"));
  EXPECT_EQ(source->loginFor("f@server:m")->password, std::nullopt);

  // The good login works with its pinned key, and saving the logins and a newly trusted
  // key keeps every pin that was read, and the secret that could not be read.
  server.addFile("m/a.mp3");
  EXPECT_EQ(run(source->resolve("sftp://pi@server/~/m")).size(), 1u);
  EXPECT_EQ(preferences.getString(settingKeys::kSftpLogins),
            R"({"f@server:22":{"u":"f","h":"server","p":22},)"
            R"("pi@server:22":{"u":"pi","h":"server","p":22}})");
  EXPECT_EQ(secrets->values.at("sftp-login:f@server:22"), R"({"pw":"unfinished)");
  auto other = login();
  other.host = "other";
  run(source->resolve("sftp://pi@other/~/m", other));
  EXPECT_EQ(preferences.getString(settingKeys::kSftpHostKeys),
            R"({"elsewhere:22":"ssh-ed25519:QUFBQQ==","other:22":")" + serverKey +
                R"(","server:22":")" + serverKey + R"("})");
  server.hostKey.blob = Bytes{9, 9, 9};
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/m", login())),
            "Couldn\u2019t log in to server: check the username and password or key. (host key "
            "rejected)");
}

TEST_F(SftpSourceTest, StoredTextThatIsNoJsonObjectLeavesOnlyThatMapEmpty) {
  preferences.values[settingKeys::kSftpLogins] = std::string(R"({"pi@server:22":{"u":"pi",)");
  preferences.values[settingKeys::kSftpHostKeys] =
      std::string(R"({"server:22":")" + hostKeyText(server.hostKey) + R"("})");
  testing::internal::CaptureStdout();
  run(source->load());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Skipped the stored \"sftpLogins\": it is not a JSON object\n");
  server.hostKey.blob = Bytes{9};
  EXPECT_NE(sentenceOf(source->resolve("sftp://pi@server/~/m", login())).find("host key rejected"),
            std::string::npos);
}

TEST_F(SftpSourceTest, AnIpv6ServerKeepsItsBracketsInPathsKeysAndPins) {
  server.addFile("m/a b.mp3");
  auto v6 = login();
  v6.host = "::1";
  v6.port = 2222;
  const auto tracks = run(source->resolve("sftp://pi@[::1]:2222/~/m", v6));
  EXPECT_EQ(pathsOf(tracks), (std::vector<std::string>{"sftp://pi@[::1]:2222/~/m/a%20b.mp3"}));
  EXPECT_EQ(tracks[0].source(), "sftp://pi@[::1]:2222/~/m");
  EXPECT_EQ(server.logins.back().host, "::1");
  EXPECT_EQ(preferences.getString(settingKeys::kSftpHostKeys),
            R"({"[::1]:2222":")" + hostKeyText(server.hostKey) + R"("})");
  EXPECT_EQ(preferences.getString(settingKeys::kSftpLogins),
            R"({"pi@[::1]:2222":{"u":"pi","h":"::1","p":2222}})");
  EXPECT_EQ(run(source->readRange(tracks[0].path(), 0, 9)).first, Bytes(10, 7));
  EXPECT_EQ(run(source->resolve("sftp://pi@[::1]:2222/~/m/a%20b.mp3")).size(), 1u);
}

TEST_F(SftpSourceTest, FailuresHaveTheirSentences) {
  server.addFile("m/readme.txt");
  server.nodes["empty"] = {true};
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/m")),
            "Enter the password or key for server.");
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/m/readme.txt", login())),
            SftpSource::kNotAudio);
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/empty", login())),
            SftpSource::kNoMusicFiles);
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/gone", login())),
            "The server refused (No such file). Check the folder path.");
  server.password = "right";
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/m", login("wrong"))),
            "Couldn\u2019t log in to server: check the username and password or key. (Access "
            "denied)");
  server.refuseConnections = true;
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/m", login("right"))),
            "Couldn\u2019t reach server over SSH (Connection refused).");
  // Nothing was stored by failed resolves.
  EXPECT_FALSE(preferences.getString(settingKeys::kSftpLogins));
}

TEST_F(SftpSourceTest, TheFirstHostKeyIsTrustedAndAnotherOneLaterIsNot) {
  server.addFile("m/a.mp3");
  run(source->resolve("sftp://pi@server/~/m", login()));
  const std::string text = hostKeyText(server.hostKey);
  EXPECT_EQ(preferences.getString(settingKeys::kSftpHostKeys),
            R"({"server:22":")" + text + R"("})");
  // "SHA256:" and the unpadded digest, base64-encoded again.
  EXPECT_TRUE(text.starts_with("ssh-ed25519:U0hBMjU2O")) << text;

  server.hostKey.blob = Bytes{9, 9, 9};
  EXPECT_EQ(sentenceOf(source->resolve("sftp://pi@server/~/m", login())),
            "Couldn\u2019t log in to server: check the username and password or key. (host key "
            "rejected)");
  EXPECT_EQ(preferences.getString(settingKeys::kSftpHostKeys),
            R"({"server:22":")" + text + R"("})");
}

TEST_F(SftpSourceTest, ReadsShareOneConnectionAndABrokenOneIsReplacedOnce) {
  server.addFile("m/a.mp3", Bytes(50, 1));
  run(source->resolve("sftp://pi@server/~/m", login()));
  ASSERT_EQ(server.connects, 1);

  auto both = [&]() -> Task<std::pair<RangeRead, RangeRead>> {
    auto first = source->readRange("sftp://pi@server/~/m/a.mp3", 0, 99);
    auto second = source->readRange("sftp://pi@server/~/m/a.mp3", 60, 99);
    co_return std::pair(co_await std::move(first), co_await std::move(second));
  };
  const auto [whole, beyond] = run(both());
  EXPECT_EQ(whole.first.size(), 50u);
  EXPECT_EQ(whole.second, 50);
  EXPECT_TRUE(beyond.first.empty());
  EXPECT_EQ(beyond.second, 50);
  EXPECT_EQ(server.connects, 1);

  // The engine dropped the connection: the next read connects afresh, once.
  source->resetConnections();
  EXPECT_EQ(server.closedSessions, 1);
  EXPECT_EQ(run(source->readRange("sftp://pi@server/~/m/a.mp3", 10, 19)).first, Bytes(10, 1));
  EXPECT_EQ(server.connects, 2);
}

TEST_F(SftpSourceTest, SmallFilesAreReadOnlyWhenTheyFit) {
  server.addFile("c/cover.jpg", Bytes(300, 3));
  server.addFile("c/empty.jpg", Bytes{});
  server.addFile("c/song.mp3");
  run(source->resolve("sftp://pi@server/~/c", login()));
  EXPECT_EQ(run(source->readSmallFile("sftp://pi@server/~/c/cover.jpg")), Bytes(300, 3));
  EXPECT_EQ(run(source->readSmallFile("sftp://pi@server/~/c/cover.jpg", 299)), std::nullopt);
  EXPECT_EQ(run(source->readSmallFile("sftp://pi@server/~/c/empty.jpg")), std::nullopt);
  EXPECT_EQ(run(source->readSmallFile("sftp://pi@server/~/c/missing.jpg")), std::nullopt);
}

TEST_F(SftpSourceTest, AStreamCoversTheRangeAskedForAndEndsWhenTheServerFreezes) {
  Bytes song(10000);
  for (std::size_t i = 0; i < song.size(); ++i) song[i] = std::uint8_t(i);
  server.addFile("m/a.flac", song);
  run(source->resolve("sftp://pi@server/~/m/a.flac", login()));
  SftpAudioSource audio(*source, "sftp://pi@server/~/m/a.flac", "id-1");

  auto whole = run(audio.request(std::nullopt, std::nullopt));
  EXPECT_EQ(whole.offset, 0u);
  EXPECT_EQ(whole.sourceLength, 10000u);
  EXPECT_EQ(whole.contentLength, 10000u);
  EXPECT_EQ(whole.contentType, "audio/flac");
  EXPECT_EQ(run(whole.stream.readAll()), song);

  auto part = run(audio.request(5000, 5010));
  EXPECT_EQ(part.contentLength, 10u);
  EXPECT_EQ(run(part.stream.readAll()), Bytes(song.begin() + 5000, song.begin() + 5010));

  server.readsFail = true;
  auto broken = run(audio.request(0, 100));
  try {
    run(broken.stream.next());
    ADD_FAILURE() << "a failed read brought data";
  } catch (const platform::SshError& error) {
    EXPECT_STREQ(error.what(), "Socket error: disconnected");
  }
  EXPECT_EQ(server.closedSessions, 0) << "a failed read is no stall";

  server.readsFail = false;
  server.frozen = true;
  auto stalled = run(audio.request(100, std::nullopt));
  const auto started = scheduler.now();
  try {
    run(stalled.stream.next());
    ADD_FAILURE() << "the stream brought data";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), SftpSource::kStoppedSending);
  }
  const auto waited = scheduler.now() - started;
  EXPECT_GT(waited, std::chrono::seconds(20));
  EXPECT_LE(waited, std::chrono::seconds(24));
  EXPECT_EQ(server.closedSessions, 1) << "the connections were reset";
}

}  // namespace
}  // namespace hv

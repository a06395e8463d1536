#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/platform_ssh/ssh_test_world.h"

namespace hv::platform::test {
namespace {

using Type = SftpAttributes::Type;
namespace fs = std::filesystem;

template <class Error, class T>
std::string failureOf(Task<T> task) {
  try {
    hv::test::runOnLoop(std::move(task), 10s);
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no failure of the expected type";
  return {};
}

class SftpSessionTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    writeFile("song.mp3", patterned(1234));
    fs::create_directory(server->files() / "Albums");
    writeFile("Albums/a.flac", patterned(10));
    fs::create_symlink("song.mp3", server->files() / "link.mp3");
    // Readable by root alone, which the test user is not.
    writeFile("secret.mp3", patterned(10));
    chmod((server->files() / "secret.mp3").c_str(), 0600);
    session = connect();
  }

  std::unique_ptr<SftpSession> session;
};

TEST_F(SftpSessionTest, StatTellsTypesAndSizes) {
  const auto folder = hv::test::runOnLoop(session->stat("Albums"));
  EXPECT_EQ(folder.type, Type::directory);
  const auto file = hv::test::runOnLoop(session->stat("song.mp3"));
  EXPECT_EQ(file.type, Type::file);
  EXPECT_EQ(file.size, 1234u);
  const auto absolute = hv::test::runOnLoop(session->stat((server->files() / "song.mp3").string()));
  EXPECT_EQ(absolute.size, 1234u);
}

TEST_F(SftpSessionTest, RefusalsAreStatusErrorsAndLeaveTheConnectionUp) {
  EXPECT_EQ(failureOf<SftpStatusError>(session->stat("missing.mp3")), "No such file");
  EXPECT_EQ(failureOf<SftpStatusError>(session->list("missing")), "No such file");
  EXPECT_EQ(failureOf<SftpStatusError>(session->open("missing.mp3")), "No such file");
  EXPECT_EQ(failureOf<SftpStatusError>(session->open("secret.mp3")), "Permission denied");
  EXPECT_TRUE(session->isOpen());
  EXPECT_EQ(hv::test::runOnLoop(session->stat("song.mp3")).size, 1234u);
}

TEST_F(SftpSessionTest, ListingGivesNamesTypesAndSizes) {
  auto entries = hv::test::runOnLoop(session->list("."));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "Albums");
  EXPECT_EQ(entries[0].attributes.type, Type::directory);
  // A link is reported as itself, not as what it points to.
  EXPECT_EQ(entries[1].name, "link.mp3");
  EXPECT_EQ(entries[1].attributes.type, Type::other);
  EXPECT_EQ(entries[2].name, "secret.mp3");
  EXPECT_EQ(entries[3].name, "song.mp3");
  EXPECT_EQ(entries[3].attributes.type, Type::file);
  EXPECT_EQ(entries[3].attributes.size, 1234u);

  const auto inner = hv::test::runOnLoop(session->list("Albums"));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].name, "a.flac");
}

TEST_F(SftpSessionTest, AnOpenFileTellsItsAttributes) {
  auto file = hv::test::runOnLoop(session->open("song.mp3"));
  const auto attributes = hv::test::runOnLoop(file->attributes());
  EXPECT_EQ(attributes.type, Type::file);
  EXPECT_EQ(attributes.size, 1234u);
  file->close();
  file->close();
  EXPECT_THROW(hv::test::runOnLoop(file->attributes()), SshError);
}

TEST_F(SftpSessionTest, AClosedSessionIsNotOpenAndRefusesCalls) {
  auto file = hv::test::runOnLoop(session->open("song.mp3"));
  session->close();
  session->close();
  EXPECT_FALSE(session->isOpen());
  EXPECT_THROW(hv::test::runOnLoop(session->stat("song.mp3")), SshError);
  EXPECT_THROW(hv::test::runOnLoop(file->attributes()), SshError);
  EXPECT_THROW(readAll(file->read(0, 10)), SshError);
}

TEST_F(SftpSessionTest, AConnectionTheServerDropsIsNoticed) {
  server->dropConnections();
  EXPECT_TRUE(hv::test::iterateUntil([&] { return !session->isOpen(); }, 5s));
  EXPECT_THROW(hv::test::runOnLoop(session->stat("song.mp3")), SshError);
}

TEST_F(SftpSessionTest, CloseEndsACallTheServerLeavesUnanswered) {
  server->freeze();
  bool failed = false;
  auto ask = [&]() -> Task<void> {
    try {
      auto asking = session->stat("song.mp3");
      co_await std::move(asking);
    } catch (const SshError&) {
      failed = true;
    }
  };
  SpawnHandle asking = spawn(ask());
  hv::test::iterateUntil([] { return false; }, 200ms);
  const auto start = Clock::now();
  session->close();
  EXPECT_TRUE(hv::test::iterateUntil([&] { return failed; }, 2s));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(SftpSessionTest, AServerThatStopsAnsweringFailsTheCallAtTheAnswerLimit) {
  server->freeze();
  const auto start = Clock::now();
  EXPECT_EQ(failureOf<SshError>(session->list(".")), "The SSH server stopped answering.");
  // The client under test allows 2 s without an answer.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(session->isOpen());
}

TEST_F(SftpSessionTest, DestroyingSessionsLeavesNoThreadOrSocketBehind) {
  const auto count = [](const char* folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  };
  session.reset();
  const auto threads = count("/proc/self/task");
  const auto files = count("/proc/self/fd");
  for (int i = 0; i < 3; ++i) {
    auto another = connect();
    auto file = hv::test::runOnLoop(another->open("song.mp3"));
    // Destroyed while its read runs.
    auto stream = file->read(0, 1234);
  }
  EXPECT_EQ(count("/proc/self/task"), threads);
  EXPECT_EQ(count("/proc/self/fd"), files);
}

}  // namespace
}  // namespace hv::platform::test

#include "tests/platform_ssh/ssh_test_world.h"

namespace hv::platform::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

class SftpReadTest : public SshTest {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    content = patterned(kMiB);
    writeFile("song.flac", content);
    session = connect();
    file = hv::test::runOnLoop(session->open("song.flac"));
  }

  Bytes slice(std::size_t offset, std::size_t count) const {
    offset = std::min(offset, content.size());
    count = std::min(count, content.size() - offset);
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                 content.begin() + static_cast<std::ptrdiff_t>(offset + count));
  }

  Bytes content;
  std::unique_ptr<SftpSession> session;
  std::unique_ptr<SftpFile> file;
};

TEST_F(SftpReadTest, ARangedReadGivesExactlyTheBytesAskedFor) {
  struct Range {
    std::size_t offset, count;
  };
  const Range ranges[] = {
      {0, kMiB},         // the whole file, many requests at once
      {12345, 300000},   // starting and ending inside a chunk
      {0, 1},            // one byte
      {kMiB - 10, 100},  // past the end: fewer bytes
      {kMiB, 10},        // at the end: nothing
      {kMiB + 5, 10},    // beyond the end: nothing
      {100, 0},          // nothing asked for
  };
  for (const auto& range : ranges) {
    SCOPED_TRACE(::testing::Message() << range.offset << " + " << range.count);
    EXPECT_EQ(readAll(file->read(range.offset, range.count)), slice(range.offset, range.count));
  }
}

TEST_F(SftpReadTest, ChunksArriveAsAStreamOfBoundedPieces) {
  auto stream = file->read(0, kMiB);
  std::size_t chunks = 0, total = 0;
  auto count = [&]() -> Task<void> {
    for (;;) {
      auto taking = stream.next();
      auto chunk = co_await std::move(taking);
      if (!chunk) break;
      ++chunks;
      total += chunk->size();
      EXPECT_LE(chunk->size(), 64u * 1024);
    }
  };
  hv::test::runOnLoop(count());
  EXPECT_EQ(total, kMiB);
  EXPECT_GE(chunks, 16u);
}

TEST_F(SftpReadTest, ReadsAndCallsMixOnOneConnection) {
  // Answers to several reads and to other calls share one channel; each must reach its
  // own caller however they interleave.
  const Bytes otherContent = patterned(3 * kMiB);
  writeFile("other.flac", otherContent);
  auto other = hv::test::runOnLoop(session->open("other.flac"));
  // Meets the end of the file while the whole-file read on the same handle starts.
  auto atEnd = file->read(kMiB, 10);
  auto first = file->read(0, kMiB);
  auto second = other->read(kMiB, 2 * kMiB);
  auto third = file->read(500000, 1000);
  auto tail = file->read(kMiB - 100, 1000);
  Bytes firstBytes, secondBytes;
  std::size_t statsDone = 0;
  auto drain = [](ByteStream& stream, Bytes& into) -> Task<void> {
    for (;;) {
      auto taking = stream.next();
      auto chunk = co_await std::move(taking);
      if (!chunk) break;
      into.insert(into.end(), chunk->begin(), chunk->end());
    }
  };
  auto askMeanwhile = [&]() -> Task<void> {
    for (int i = 0; i < 5; ++i) {
      auto asking = session->stat("song.flac");
      const auto attributes = co_await std::move(asking);
      EXPECT_EQ(attributes.size, kMiB);
      ++statsDone;
    }
  };
  SpawnHandle a = spawn(drain(first, firstBytes));
  SpawnHandle b = spawn(drain(second, secondBytes));
  SpawnHandle c = spawn(askMeanwhile());
  EXPECT_EQ(readAll(std::move(atEnd)), Bytes());
  EXPECT_EQ(readAll(std::move(tail)), slice(kMiB - 100, 1000));
  EXPECT_EQ(readAll(std::move(third)), slice(500000, 1000));
  ASSERT_TRUE(hv::test::iterateUntil([&] { return a.done() && b.done() && c.done(); }, 10s));
  EXPECT_EQ(firstBytes, content);
  EXPECT_EQ(secondBytes, Bytes(otherContent.begin() + kMiB, otherContent.end()));
  EXPECT_EQ(statsDone, 5u);
}

TEST_F(SftpReadTest, CancellingAStreamStopsItAndTheConnectionGoesOn) {
  writeFile("long.flac", patterned(16 * kMiB));
  auto longFile = hv::test::runOnLoop(session->open("long.flac"));
  auto stream = longFile->read(0, 16 * kMiB);
  auto firstChunk = [&]() -> Task<std::optional<Bytes>> {
    auto taking = stream.next();
    co_return co_await std::move(taking);
  };
  ASSERT_TRUE(hv::test::runOnLoop(firstChunk()));
  stream.cancel();
  EXPECT_FALSE(stream.isOpen());
  EXPECT_FALSE(hv::test::runOnLoop(stream.next()));
  // The dropped answers do not confuse what comes next.
  EXPECT_EQ(readAll(file->read(1000, 70000)), slice(1000, 70000));
  EXPECT_EQ(hv::test::runOnLoop(session->stat("long.flac")).size, 16 * kMiB);
}

TEST_F(SftpReadTest, ClosingTheFileEndsItsRunningReadWithAnError) {
  writeFile("long.flac", patterned(4 * kMiB));
  auto longFile = hv::test::runOnLoop(session->open("long.flac"));
  // Nobody takes chunks yet, so the worker stays a window short of the end.
  auto stream = longFile->read(0, 4 * kMiB);
  hv::test::iterateUntil([] { return false; }, 100ms);
  longFile->close();
  EXPECT_THROW(readAll(std::move(stream)), SshError);
  EXPECT_TRUE(session->isOpen());
}

TEST_F(SftpReadTest, AFrozenServerFailsTheReadAtTheAnswerLimit) {
  writeFile("long.flac", patterned(8 * kMiB));
  auto longFile = hv::test::runOnLoop(session->open("long.flac"));
  auto stream = longFile->read(0, 8 * kMiB);
  auto firstChunk = [&]() -> Task<std::optional<Bytes>> {
    auto taking = stream.next();
    co_return co_await std::move(taking);
  };
  ASSERT_TRUE(hv::test::runOnLoop(firstChunk()));
  // The worker keeps only a window ahead of the reader, so most of the file is still to
  // come when the server stops answering.
  server->freeze();
  const auto start = Clock::now();
  EXPECT_THROW(readAll(std::move(stream), 10s), SshError);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(session->isOpen());
}

TEST_F(SftpReadTest, ClosingTheSessionEndsAReadTheServerLeftHanging) {
  server->freeze();
  auto stream = file->read(0, kMiB);
  hv::test::iterateUntil([] { return false; }, 200ms);
  const auto start = Clock::now();
  session->close();
  EXPECT_THROW(readAll(std::move(stream), 2s), SshError);
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace hv::platform::test

/*
 * Checks the path of bytes from a `ByteChannel`, which a producer pushes into, closes or fails, to
 * the `ByteStream` that a reader takes them from, and the way back, where the reader cancels. Time
 * is virtual, so `runVirtual` plays the waits of both sides at once without real delay.
 */
#include <gtest/gtest.h>

#include "app/async/byte_stream.h"
#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class StreamsTest : public ::testing::Test {
 protected:
  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
};

TEST_F(StreamsTest, PushedChunksArriveInOrderAndTheStreamEndsOnClose) {
  ByteChannel channel;
  // The coroutine has its own copy of the channel, and what is pushed through the copy reaches the
  // stream of the original.
  auto producer = [](ByteChannel out) -> Task<void> {
    for (std::string_view part : {"ab", "cd", "ef"}) {
      co_await sleep(100ms);
      out.push(bytes(part));
    }
    out.close();
  };
  SpawnHandle producing = spawn(producer(channel));
  EXPECT_EQ(test::runVirtual(scheduler, channel.stream().readAll()), bytes("abcdef"));
}

TEST_F(StreamsTest, AFailureReachesTheReaderAfterTheChunksBeforeIt) {
  ByteChannel channel;
  channel.push(bytes("partial"));
  channel.fail(std::make_exception_ptr(std::runtime_error("connection reset")));
  ByteStream stream = channel.stream();
  // Both the chunk and the failure were there before the first read, yet the chunk comes first and
  // the error waits for the second read.
  EXPECT_EQ(test::runVirtual(scheduler, stream.next()), bytes("partial"));
  EXPECT_THROW(test::runVirtual(scheduler, stream.next()), std::runtime_error);
}

TEST_F(StreamsTest, AReaderThatCancelsStopsTheProducerAndEndsItsPendingRead) {
  ByteChannel channel;
  bool producerTold = false;
  const auto told = channel.onCancel([&] { producerTold = true; });
  auto stream = std::make_shared<ByteStream>(channel.stream());
  // The outer optional tells whether the read has ended, the inner one whether it brought a chunk.
  std::optional<std::optional<Bytes>> pending;
  auto reader = [&]() -> Task<void> { pending = co_await stream->next(); };
  SpawnHandle reading = spawn(reader());
  // Nothing has been pushed, so the read is still waiting after a second.
  scheduler.runFor(1s);
  EXPECT_FALSE(pending.has_value());

  stream->cancel();
  scheduler.runUntilIdle();
  EXPECT_TRUE(producerTold);
  EXPECT_TRUE(channel.isCancelled());
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->has_value()) << "a cancelled read ends quietly, without a chunk";
  channel.push(bytes("late"));  // ignored
  EXPECT_FALSE(test::runVirtual(scheduler, stream->next()).has_value());
}

TEST_F(StreamsTest, DroppingAStreamCancelsIt) {
  ByteChannel channel;
  { ByteStream stream = channel.stream(); }
  EXPECT_TRUE(channel.isCancelled());
}

TEST_F(StreamsTest, ReadAllRefusesMoreThanItsLimit) {
  // The first chunk fits with 5 of 8 bytes, the second would make it 10, so `readAll` throws and
  // leaves the stream closed.
  ByteStream stream = ByteStream::fromChunks({bytes("12345"), bytes("67890")});
  EXPECT_THROW(test::runVirtual(scheduler, stream.readAll(8)), std::length_error);
  EXPECT_FALSE(stream.isOpen());
}

}  // namespace
}  // namespace hv

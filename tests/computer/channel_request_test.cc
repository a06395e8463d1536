// The requests an app writes and a computer reads, and the frames of the answers.
#include "app/computer/protocol/channel_request.h"

#include <gtest/gtest.h>

#include <tuple>

namespace hv::link {
namespace {

using Op = ChannelRequest::Op;

// Runs requests and answer frames through the functions that write and read them, against literal
// text and bytes that fix the wire format. Reading a request has three outcomes: a request to
// serve, a refusal with a message, or nothing usable. The later tests go both ways, from structure
// to wire and back, so the two directions cannot drift apart together unnoticed.
TEST(ChannelRequests, WhatIsServedAsAskedWhatIsRefusedAndWhatIsIgnored) {
  // A valid id separates refused from ignored: {"id":6} is refused, while {"op":"hello"} is
  // ignored. An id must be a number from 0 to 4294967295, so 4294967296 and "1" count as none.
  // Cancel is the exception, needing no id but a numeric "cancel". For the library, a missing
  // offset means 0, a missing limit means 1000, and a limit of 50000 is cut to 1000 rather than
  // refused.
  const struct {
    const char* text;
    const char* outcome;  // "request", "refused" or "ignored"
    // These defaults also fill the refused and ignored rows, where they are not compared.
    Op op = Op::hello;
    std::int64_t first = 0, second = 0;  // offset and limit, or start and length
  } cases[] = {
      {R"({"id":1,"op":"hello"})", "request", Op::hello},
      {R"({"id":2,"op":"library","offset":2000,"limit":1000})", "request", Op::library, 2000, 1000},
      {R"({"id":2,"op":"library","offset":0,"limit":50000})", "request", Op::library, 0, 1000},
      {R"({"id":2,"op":"library"})", "request", Op::library, 0, 1000},
      {R"({"id":3,"op":"read","track":"a","start":7,"length":0})", "request", Op::read, 7, 0},
      {R"({"id":3,"op":"read","track":"a"})", "request", Op::read, 0, 0},
      {R"({"id":4,"op":"art","track":"a"})", "request", Op::art},
      {R"({"id":5,"op":"artistart","artist":"Nina Simone"})", "request", Op::artistArt},
      {R"({"op":"cancel","cancel":3})", "request", Op::cancel},
      {R"({"id":3,"op":"read","track":"a","start":-1})", "refused"},
      {R"({"id":3,"op":"read","track":"a","length":2.5})", "refused"},
      {R"({"id":3,"op":"read","track":7})", "refused"},
      {R"({"id":3,"op":"read"})", "refused"},
      {R"({"id":4,"op":"art"})", "refused"},
      {R"({"id":5,"op":"artistart","artist":null})", "refused"},
      {R"({"id":2,"op":"library","offset":"10"})", "refused"},
      {R"({"id":6,"op":"delete","track":"a"})", "refused"},
      {R"({"id":6})", "refused"},
      {R"({"op":"hello"})", "ignored"},
      {R"({"id":-1,"op":"hello"})", "ignored"},
      {R"({"id":4294967296,"op":"hello"})", "ignored"},
      {R"({"id":"1","op":"hello"})", "ignored"},
      {R"({"op":"cancel","cancel":"3"})", "ignored"},
      {R"([1,"hello"])", "ignored"},
      {"{\"id\":1,", "ignored"},
  };
  for (const auto& c : cases) {
    const ReadRequest read = readRequest(c.text);
    // Whatever holds neither a request nor a refusal counts as ignored.
    const std::string outcome = std::holds_alternative<ChannelRequest>(read)   ? "request"
                                : std::holds_alternative<RefusedRequest>(read) ? "refused"
                                                                               : "ignored";
    ASSERT_EQ(outcome, c.outcome) << c.text;
    if (const auto* refused = std::get_if<RefusedRequest>(&read)) {
      // Every refusal in the table carries the same message, whether the operation is unknown or a
      // field is bad.
      EXPECT_EQ(refused->message, kNotUnderstood) << c.text;
    }
    const auto* request = std::get_if<ChannelRequest>(&read);
    if (!request) continue;
    EXPECT_EQ(request->op, c.op) << c.text;
    // The two numbers of a row mean offset and limit for a library request, start and length for a
    // read. Other operations compare zeros with zeros, so their rows need no numbers.
    const auto counts = c.op == Op::library ? std::pair(request->offset, request->limit)
                        : c.op == Op::read  ? std::pair(request->start, request->length)
                                            : std::pair(std::int64_t{0}, std::int64_t{0});
    EXPECT_EQ(counts, std::pair(c.first, c.second)) << c.text;
  }
  // The top of the id range, one below the value ignored in the table.
  const auto largest =
      std::get<ChannelRequest>(readRequest(R"({"id":4294967295,"op":"art","track":"x"})"));
  EXPECT_EQ(largest.id, 4294967295u);
  EXPECT_EQ(largest.track, "x");
  EXPECT_EQ(std::get<ChannelRequest>(readRequest(R"({"op":"cancel","cancel":9})")).cancel, 9u);
}

TEST(ChannelRequests, TheAppsTextsAreTheOnesComputersReadBack) {
  // The texts are compared character by character, so key order matters, and a length of 0 is
  // written out rather than dropped. Cancel is written without an id, and quotes inside a name are
  // escaped.
  const struct {
    ChannelRequest request;
    const char* text;
  } cases[] = {
      {{.op = Op::hello, .id = 1}, R"({"id":1,"op":"hello"})"},
      {{.op = Op::library, .id = 2, .offset = 2000, .limit = 1000},
       R"({"id":2,"op":"library","offset":2000,"limit":1000})"},
      {{.op = Op::read, .id = 4294967295u, .track = "a", .start = 7, .length = 0},
       R"({"id":4294967295,"op":"read","track":"a","start":7,"length":0})"},
      {{.op = Op::art, .id = 4, .track = "a"}, R"({"id":4,"op":"art","track":"a"})"},
      {{.op = Op::artistArt, .id = 5, .artist = "Nina \"N\" Simone"},
       R"({"id":5,"op":"artistart","artist":"Nina \"N\" Simone"})"},
      {{.op = Op::cancel, .cancel = 3}, R"({"op":"cancel","cancel":3})"},
  };
  for (const auto& c : cases) {
    const std::string text = requestText(c.request);
    EXPECT_EQ(text, c.text);
    // If the text were read as anything but a request, std::get would throw and fail the test.
    const auto read = std::get<ChannelRequest>(readRequest(text));
    // All fields are compared, also those the text leaves out: after a hello, the offset and limit
    // read back must equal those of an untouched ChannelRequest.
    EXPECT_EQ(
        std::tie(read.op, read.id, read.offset, read.limit, read.track, read.start, read.length,
                 read.artist, read.cancel),
        std::tie(c.request.op, c.request.id, c.request.offset, c.request.limit, c.request.track,
                 c.request.start, c.request.length, c.request.artist, c.request.cancel))
        << text;
  }
}

TEST(ChannelFrames, CarryTheIdBigEndianTheFlagsAndThePayloadBothWays) {
  const Bytes payload = {'o', 'k'};
  // On the wire come four bytes of id, highest first, one byte of flags, then the payload up to
  // the end: 0x01020304 becomes 1, 2, 3, 4. An error frame has flags 3, the last-frame bit 1 plus
  // a bit of its own. A null payload of size 0 gives a bare header.
  const struct {
    Bytes frame;
    Bytes wire;
  } cases[] = {
      {encodeFrame(0x01020304, kLastFrame, payload.data(), payload.size()),
       {1, 2, 3, 4, 1, 'o', 'k'}},
      {errorFrame(0xFFFFFFFF, "No picture"),
       {0xFF, 0xFF, 0xFF, 0xFF, 3, 'N', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
      {encodeFrame(0, 0, nullptr, 0), {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.frame, c.wire);
    const auto read = decodeFrame(c.wire);
    ASSERT_TRUE(read);
    // Encoding the decoded parts again must give the same bytes, which checks id, flags and
    // payload at once.
    EXPECT_EQ(encodeFrame(read->id, read->flags, read->payload, read->size), c.wire);
  }
  const Bytes errorMessage = errorFrame(7, "No");
  const auto error = decodeFrame(errorMessage);
  ASSERT_TRUE(error);
  // An error is also the last frame of its answer, so a reader waiting for the end stops there
  // too.
  EXPECT_EQ(std::tuple(error->id, error->isLast(), error->isError(), error->payloadBytes()),
            std::tuple(7u, true, true, Bytes{'N', 'o'}));
  // Flags this side does not know are left for the reader to ignore.
  const Bytes unknownFlag{0, 0, 0, 9, 0x80};
  const auto unknown = decodeFrame(unknownFlag);
  ASSERT_TRUE(unknown);
  // The frame is still accepted with 0x80 set, but that bit must not pass for last or error.
  EXPECT_FALSE(unknown->isLast() || unknown->isError());
  // Tries each length short of a full header, the empty message included; a header with no payload
  // was accepted above.
  for (std::size_t size = 0; size < kFrameHeader; ++size) {
    const Bytes tooShort(size, 1);
    EXPECT_FALSE(decodeFrame(tooShort)) << size << " bytes are no frame";
  }
  // Keeps the largest frame, header included, at 65,535 bytes or less; raising the payload limit
  // has to leave room for the header.
  EXPECT_LT(kFrameHeader + kMostFramePayload, 65'536u);
}

}  // namespace
}  // namespace hv::link

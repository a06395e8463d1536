// The companion's reading of the apps' requests and the frames of its answers.
#include "server/companion/channel_request.h"

#include <gtest/gtest.h>

namespace hv::companion {
namespace {

using Op = ChannelRequest::Op;

// A request with a usable id is either served or refused, as a refusal can be addressed to that
// id. Without one, or when the text isn't a JSON object, it is ignored. A cancel has no id of its
// own and is judged by the number of the request it cancels.
TEST(ChannelRequests, WhatIsServedAsAskedWhatIsRefusedAndWhatIsIgnored) {
  const struct {
    const char* text;
    const char* outcome;  // "request", "refused" or "ignored"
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
  // In the library rows a limit of 50000 and a missing one both become 1000, and a missing offset
  // is 0. In the read rows a missing start or length is 0, while a negative or fractional one is
  // refused rather than rounded.
  for (const auto& c : cases) {
    const ReadRequest read = readRequest(c.text);
    const std::string outcome = std::holds_alternative<ChannelRequest>(read)   ? "request"
                                : std::holds_alternative<RefusedRequest>(read) ? "refused"
                                                                               : "ignored";
    ASSERT_EQ(outcome, c.outcome) << c.text;
    if (const auto* refused = std::get_if<RefusedRequest>(&read)) {
      EXPECT_EQ(refused->message, kNotUnderstood) << c.text;
    }
    const auto* request = std::get_if<ChannelRequest>(&read);
    // Refused and ignored rows end here; their operation and counts in the table are only
    // defaults.
    if (!request) continue;
    EXPECT_EQ(request->op, c.op) << c.text;
    // The two numbers of a row mean offset and limit for a library request and start and length
    // for a read. Other operations compare zeros with the row's defaults.
    const auto counts = c.op == Op::library ? std::pair(request->offset, request->limit)
                        : c.op == Op::read  ? std::pair(request->start, request->length)
                                            : std::pair(std::int64_t{0}, std::int64_t{0});
    EXPECT_EQ(counts, std::pair(c.first, c.second)) << c.text;
  }
  // The id is 32 bits wide: 4294967295 is the largest one served, and the table shows one more
  // being ignored.
  const auto largest =
      std::get<ChannelRequest>(readRequest(R"({"id":4294967295,"op":"art","track":"x"})"));
  EXPECT_EQ(largest.id, 4294967295u);
  EXPECT_EQ(largest.track, "x");
  EXPECT_EQ(std::get<ChannelRequest>(readRequest(R"({"op":"cancel","cancel":9})")).cancel, 9u);
}

// A frame is four bytes of id with the highest first, one byte of flags and then the payload, so
// 0x01020304 begins 1, 2, 3, 4.
TEST(ChannelRequests, FramesCarryTheIdBigEndianTheFlagsAndThePayload) {
  const Bytes payload = {'o', 'k'};
  EXPECT_EQ(answerFrame(0x01020304, kLastFrame, payload.data(), payload.size()),
            (Bytes{1, 2, 3, 4, 1, 'o', 'k'}));
  // The flags of an error are 3, which includes the 1 of `kLastFrame`: an error also ends its
  // answer.
  EXPECT_EQ(errorFrame(0xFFFFFFFF, "No picture"),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 3, 'N', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));
  // The largest frame, header included, has to stay below 64 KiB.
  EXPECT_LT(kFrameHeader + kMostFramePayload, 65'536u);
}

}  // namespace
}  // namespace hv::companion

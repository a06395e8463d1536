/*
 * Runs pairs of real webrtcbin peers in one process and checks how they negotiate, carry messages,
 * close and get dropped, then checks how lists of STUN and TURN servers become webrtcbin's
 * settings. The connection tests share a fixture whose pair either connects in one call or is
 * negotiated by hand. Progress depends on the test running the loop, through runOnLoop for a task
 * or iterateUntil for a condition, so listeners are registered before the loop runs again. Those
 * listeners write plain locals without locks, which relies on events being delivered on that loop.
 * The settings tests need neither peers nor a loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "plugins/webrtc/gst/ice_settings.h"
#include "tests/support/loop.h"
#include "tests/webrtc/peer_pair.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using platform::DataChannel;
using platform::IceServers;
using platform::kBufferedAmountLowThreshold;
using platform::kMaxMessageSize;
using platform::kSendHighWater;
using platform::PeerConnectionError;
using platform::PeerState;
using platform::SessionDescription;

using Message = std::variant<std::string, Bytes>;

// The first byte equals the seed, so a receiver can rebuild the whole message from data[0]. Values
// wrap at 256: pattern(5) gives 0, 7, 14, 21, 28, and as 7 is odd the sequence repeats only after
// 256 bytes, which makes shifted or swapped pieces show up.
Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

/// Everything a channel delivered, in order.
struct Inbox {
  // The handlers capture this, so an Inbox has to stay where it was built; a copy's handlers would
  // still write to the original.
  explicit Inbox(DataChannel& channel) {
    subscriptions.push_back(
        channel.onText([this](const std::string& text) { got.push_back(text); }));
    subscriptions.push_back(channel.onBinary([this](const Bytes& data) { got.push_back(data); }));
    subscriptions.push_back(channel.onClose([this] { ++closes; }));
  }
  std::vector<Message> got;
  int closes = 0;
  // Declared last and therefore destroyed first, before the list and the counter that the handlers
  // write to.
  std::vector<Subscription> subscriptions;
};

// The variant's alternative picks the call, so an empty string still goes out as text and empty
// Bytes as binary; the test of refused messages needs both.
void send(DataChannel& channel, const Message& message) {
  if (const auto* text = std::get_if<std::string>(&message))
    channel.sendText(*text);
  else
    channel.sendBinary(std::get<Bytes>(message));
}

class PeerConnectionTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, and after tests that already closed the pair themselves, so
  // close() has to give true when called a second time.
  void TearDown() override { EXPECT_TRUE(pair.close()) << "a webrtcbin was not taken down"; }

  PeerPair pair;
};

// Negotiates step by step instead of calling connect(), so that each description can be examined
// before it is handed on.
TEST_F(PeerConnectionTest, OfferAndAnswerCarryTheirCandidatesAndOpenTheChannelOnBothSides) {
  std::vector<PeerState> offererStates;
  std::vector<PeerState> answererStates;
  auto offererWatch =
      pair.offerer->onStateChanged([&](PeerState s) { offererStates.push_back(s); });
  auto answererWatch =
      pair.answerer->onStateChanged([&](PeerState s) { answererStates.push_back(s); });
  EXPECT_FALSE(pair.offerer->localDescription());
  EXPECT_EQ(pair.offerer->connectedPath(), platform::ConnectedPath::unknown);

  // The channel has to exist before createOffer(), as the offer is expected to contain its
  // webrtc-datachannel section.
  pair.offered = pair.offerer->createDataChannel("hv");
  const SessionDescription offer = runOnLoop(pair.offerer->createOffer());
  EXPECT_EQ(offer.type, "offer");
  // The two descriptions are all that this test passes between the peers, so the candidates have
  // to be inside them already.
  EXPECT_NE(offer.sdp.find("a=candidate:"), std::string::npos) << offer.sdp;
  EXPECT_NE(offer.sdp.find(" 127.0.0.1 "), std::string::npos) << offer.sdp;
  EXPECT_NE(offer.sdp.find("webrtc-datachannel"), std::string::npos) << offer.sdp;
  ASSERT_TRUE(pair.offerer->localDescription());
  EXPECT_EQ(pair.offerer->localDescription()->sdp, offer.sdp);

  const SessionDescription answer = runOnLoop(pair.answerer->createAnswer(offer));
  EXPECT_EQ(answer.type, "answer");
  EXPECT_NE(answer.sdp.find("a=candidate:"), std::string::npos) << answer.sdp;
  runOnLoop(pair.offerer->acceptAnswer(answer));

  int offeredOpens = 0;
  auto opened = pair.offered->onOpen([&] { ++offeredOpens; });
  // pair.answered is empty until the answering side has been given its channel, hence the null
  // test before isOpen().
  ASSERT_TRUE(iterateUntil([&] {
    return pair.offered->isOpen() && pair.answered && pair.answered->isOpen() &&
           pair.offerer->state() == PeerState::connected &&
           pair.answerer->state() == PeerState::connected;
  }));
  EXPECT_EQ(offeredOpens, 1);
  EXPECT_LE(pair.answeredOpens, 1) << "an open reported twice was heard twice";
  EXPECT_EQ(pair.offered->label(), "hv");
  EXPECT_EQ(pair.answered->label(), "hv");
  EXPECT_EQ(offererStates.back(), PeerState::connected);
  EXPECT_EQ(answererStates.back(), PeerState::connected);
}

TEST_F(PeerConnectionTest, TextAndBinaryTravelBothWaysUpToTheLargestMessage) {
  pair.connect();
  EXPECT_EQ(pair.offerer->connectedPath(), platform::ConnectedPath::direct);
  EXPECT_EQ(pair.answerer->connectedPath(), platform::ConnectedPath::direct);
  // Covers both kinds at exactly kMaxMessageSize, the largest size accepted, and text whose 7
  // characters take 14 bytes in UTF-8, so a mix-up of characters and bytes would show.
  const std::vector<Message> messages = {std::string("{\"id\":1,\"op\":\"hello\"}"), pattern(5),
                                         std::string("’ “ ” é"), pattern(kMaxMessageSize, 3),
                                         std::string(kMaxMessageSize, 'x')};
  Inbox offeredInbox(*pair.offered);
  Inbox answeredInbox(*pair.answered);
  for (const auto& message : messages) {
    send(*pair.offered, message);
    send(*pair.answered, message);
  }
  ASSERT_TRUE(iterateUntil([&] {
    return offeredInbox.got.size() == messages.size() &&
           answeredInbox.got.size() == messages.size();
  }));
  // Comparing variants also compares which alternative they hold: text that arrived as binary
  // would fail here even with the same bytes.
  EXPECT_EQ(offeredInbox.got, messages);
  EXPECT_EQ(answeredInbox.got, messages);
}

// Either would break the channel: an empty message ends webrtcbin's stream.
TEST_F(PeerConnectionTest, EmptyMessagesAndOnesOverTheLimitAreRefusedAndTheChannelGoesOn) {
  pair.connect();
  Inbox inbox(*pair.answered);
  const std::vector<Message> refused = {
      pattern(kMaxMessageSize + 1), std::string(kMaxMessageSize + 1, 'x'), Bytes{}, std::string()};
  // The exception comes straight from the send call, without a turn of the loop.
  for (const auto& message : refused) EXPECT_THROW(send(*pair.offered, message), std::length_error);
  pair.offered->sendText("still here");
  ASSERT_TRUE(iterateUntil([&] { return !inbox.got.empty(); }));
  // Messages arrive in order, so a refused one that had slipped through would stand before this
  // text.
  EXPECT_EQ(inbox.got, std::vector<Message>{std::string("still here")});
}

// A sender keeps at most the high-water mark queued and waits for the low mark to go on.
TEST_F(PeerConnectionTest, ASenderPacedByTheBufferedAmountMovesMebibytesInOrder) {
  pair.connect();
  constexpr int kMessages = 64;  // 4 MiB
  constexpr std::size_t kSize = 64 * 1024;
  std::vector<std::uint8_t> arrived;
  // Only the seed of an intact message is recorded. A damaged one is left out, so the count never
  // reaches 64 and the wait below fails. The size is compared first, which keeps data[0] from
  // being read on an empty message.
  auto receiving = pair.answered->onBinary([&](const Bytes& data) {
    if (data.size() == kSize && data == pattern(kSize, data[0])) arrived.push_back(data[0]);
  });
  int lows = 0;
  // Starts at the largest value, so without a low event the comparison with the threshold fails as
  // well.
  std::size_t leastAfterLow = SIZE_MAX;
  auto lowWatch = pair.offered->onBufferedAmountLow([&] {
    ++lows;
    leastAfterLow = std::min(leastAfterLow, pair.offered->bufferedAmount());
  });
  const auto make = [](int i) { return pattern(kSize, static_cast<std::uint8_t>(i)); };
  const std::size_t mostQueued = runOnLoop(sendPaced(*pair.offered, kMessages, make), 20s);
  // sendPaced ends once the last message is handed over, not when it has arrived, so the receiver
  // needs a wait of its own.
  ASSERT_TRUE(iterateUntil([&] { return arrived.size() == kMessages; }, 20s));

  std::vector<std::uint8_t> expected(kMessages);
  for (int i = 0; i < kMessages; ++i) expected[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(arrived, expected);
  // At least one low event shows that the queue really filled and drained; otherwise the pacing
  // would not have been exercised.
  EXPECT_GT(lows, 0);
  EXPECT_LE(leastAfterLow, kBufferedAmountLowThreshold);
  // The sender waits only above the high-water mark. With exactly kSendHighWater queued it may
  // still send one message, which gives the extra kSize.
  EXPECT_LE(mostQueued, kSendHighWater + kSize);
}

TEST_F(PeerConnectionTest, ClosingAChannelIsHeardOnBothSides) {
  pair.connect();
  Inbox offeredInbox(*pair.offered);
  Inbox answeredInbox(*pair.answered);
  pair.offered->close();
  // Closing the channel itself is reported on the closing side too, unlike closing or dropping the
  // whole connection, which the next test covers.
  ASSERT_TRUE(iterateUntil([&] { return answeredInbox.closes == 1 && offeredInbox.closes == 1; }));
  EXPECT_FALSE(pair.answered->isOpen());
  EXPECT_THROW(pair.answered->sendText("late"), PeerConnectionError);
  EXPECT_THROW(pair.offered->sendText("late"), PeerConnectionError);
}

// Closing is quiet on the side that closes; the other side hears its channel close, also
// when the channel was closed only just before its connection.
TEST_F(PeerConnectionTest, ClosingOrDroppingAPeerClosesTheChannelOnTheOtherSide) {
  enum class Ending { close, drop, closeChannelThenDrop };
  for (const Ending ending : {Ending::close, Ending::drop, Ending::closeChannelThenDrop}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Each ending uses up its pair, so every round builds its own and leaves the fixture's pair
    // alone.
    PeerPair local;
    local.connect();
    Inbox offeredInbox(*local.offered);
    Inbox answeredInbox(*local.answered);
    std::vector<PeerState> offererStates;
    // Registered after connecting, so the list holds only what the ending itself reports, which
    // must be nothing.
    auto watch = local.offerer->onStateChanged([&](PeerState s) { offererStates.push_back(s); });
    if (ending == Ending::close) {
      local.offerer->close();
      EXPECT_EQ(local.offerer->state(), PeerState::closed);
      EXPECT_THROW(local.offerer->createDataChannel("more"), PeerConnectionError);
      EXPECT_THROW(runOnLoop(local.offerer->createOffer()), PeerConnectionError);
    } else {
      if (ending == Ending::closeChannelThenDrop) local.offered->close();
      // Only the connection goes away here; local.offered still owns the channel object, which
      // must then report itself closed and refuse to send.
      local.offerer.reset();
    }
    ASSERT_TRUE(iterateUntil([&] { return answeredInbox.closes == 1; }));
    // This holds for closeChannelThenDrop as well: the loop does not run between the two calls, so
    // the channel's own close event must not come through after the drop.
    EXPECT_EQ(offeredInbox.closes, 0);
    EXPECT_TRUE(offererStates.empty());
    EXPECT_FALSE(local.offered->isOpen());
    EXPECT_THROW(local.offered->sendText("late"), PeerConnectionError);
    EXPECT_TRUE(local.close());
  }
}

// webrtcbin's threads go on signalling while a connection is dropped: whatever they bring
// later must find nothing freed (ASan) and reach no listener.
TEST_F(PeerConnectionTest, DroppingAPeerWhileItGathersIsSafe) {
  // The different waits let the drop hit different stages of making the offer, each once with the
  // caller still waiting and once with its task cancelled.
  for (const auto wait : {0ms, 2ms, 20ms, 80ms}) {
    for (const bool abandon : {false, true}) {
      SCOPED_TRACE(std::to_string(wait.count()) + " ms" + (abandon ? ", abandoned" : ""));
      auto peer = pair.factory.create(platform::IceServers{});
      auto channel = peer->createDataChannel("hv");
      bool ended = false;
      std::exception_ptr failure;
      // The coroutine reaches its captures through this lambda object, so it is a named local that
      // outlives the task; a temporary would leave the coroutine with dangling references.
      auto offering = [&]() -> Task<void> {
        try {
          co_await peer->createOffer();
        } catch (...) {
          failure = std::current_exception();
        }
        ended = true;
      };
      SpawnHandle handle = spawn(offering());
      // The condition is never true, so this simply runs the loop for the given time.
      iterateUntil([] { return false; }, wait);
      if (abandon) handle.cancel();
      // Sampled before the drop: an offer that was already finished has no failure to report,
      // while one still pending must end with an exception instead of hanging.
      const bool endedBefore = ended;
      peer.reset();
      if (!abandon && !endedBefore) {
        ASSERT_TRUE(iterateUntil([&] { return ended; }));
        EXPECT_TRUE(failure);
      }
      EXPECT_FALSE(channel->isOpen());
    }
  }
  // The fixture's own two peers remain; those dropped above are taken down in the background,
  // hence the wait for the count to fall to 2.
  EXPECT_TRUE(iterateUntil([&] { return pair.factory.running() == 2; }));
}

TEST_F(PeerConnectionTest, DroppingBothPeersWithMessagesInFlightIsSafe) {
  pair.connect();
  bool dropped = false;
  int heardAfterDrop = 0;
  const auto listen = [&](DataChannel& channel) {
    std::vector<Subscription> subscriptions;
    // Adding the bool counts 0 before the drop and 1 after it, so earlier events are heard without
    // being held against the test.
    subscriptions.push_back(channel.onBinary([&](const Bytes&) { heardAfterDrop += dropped; }));
    subscriptions.push_back(channel.onBufferedAmountLow([&] { heardAfterDrop += dropped; }));
    subscriptions.push_back(channel.onClose([&] { heardAfterDrop += dropped; }));
    return subscriptions;
  };
  auto offeredListeners = listen(*pair.offered);
  auto answeredListeners = listen(*pair.answered);
  // Sent back to back with no pacing, so that data is likely to be still on its way when the peers
  // go.
  for (int i = 0; i < 16; ++i) {
    pair.offered->sendBinary(pattern(kMaxMessageSize, static_cast<std::uint8_t>(i)));
    pair.answered->sendBinary(pattern(kMaxMessageSize, static_cast<std::uint8_t>(i)));
  }
  iterateUntil([] { return false; }, 5ms);
  // Set before close(), which waits for the teardown, so that events arriving during that wait
  // count too.
  dropped = true;
  EXPECT_TRUE(pair.close());
  iterateUntil([] { return false; }, 100ms);
  EXPECT_EQ(heardAfterDrop, 0);
  EXPECT_THROW(pair.offered->sendBinary(pattern(4)), PeerConnectionError);
}

TEST_F(PeerConnectionTest, UnreadableDescriptionsAreRefused) {
  pair.offered = pair.offerer->createDataChannel("hv");
  EXPECT_THROW(runOnLoop(pair.answerer->createAnswer({"offer", "not a session description"})),
               PeerConnectionError);
  EXPECT_THROW(runOnLoop(pair.answerer->createAnswer({"offer", "v=0\r\nm=audio 9 RTP/AVP 0\r\n"})),
               PeerConnectionError);
  // The offer is made first, so that the answer is not refused merely because no offer is pending.
  runOnLoop(pair.offerer->createOffer());
  EXPECT_THROW(runOnLoop(pair.offerer->acceptAnswer({"answer", "v=0\r\n"})), PeerConnectionError);
}

IceServers stunOnly(std::vector<std::string> stun, std::size_t index = 0) {
  IceServers servers;
  servers.stun = std::move(stun);
  servers.stunIndex = index;
  return servers;
}

TEST(IceSettingsTest, TheStunServerAtTheIndexIsUsedAndOtherFormsAreRefused) {
  using webrtc::IceSettings;
  const std::vector<std::string> loopback = {"127.0.0.1"};
  const std::vector<std::string> two = {"stun:stun.example.org:19302",
                                        "stun:other.example.net:3478"};
  EXPECT_EQ(IceSettings::choose({}, loopback).stunServer, std::nullopt);
  EXPECT_EQ(IceSettings::choose(stunOnly(two), loopback).stunServer,
            "stun://stun.example.org:19302");
  EXPECT_EQ(IceSettings::choose(stunOnly(two, 1), loopback).stunServer,
            "stun://other.example.net:3478");
  EXPECT_EQ(IceSettings::choose(stunOnly(two, 2), loopback).stunServer,
            "stun://stun.example.org:19302")
      << "the index goes round";
  EXPECT_EQ(IceSettings::choose(stunOnly({"stun:[::1]:3478"}), loopback).stunServer,
            "stun://[::1]:3478");
  EXPECT_EQ(IceSettings::choose({}, loopback).localAddresses, loopback);
  // In order: no scheme, a wrong scheme, no port, no host, port 0, a port above 65535, and a port
  // with a letter in it. Unlike TURN entries, STUN entries get no default port.
  for (const char* entry :
       {"stun.example.org:3478", "turn:relay.example.org:3478", "stun:example.org", "stun::3478",
        "stun:example.org:0", "stun:example.org:65536", "stun:example.org:34x8"}) {
    SCOPED_TRACE(entry);
    EXPECT_THROW(IceSettings::choose(stunOnly({"stun:stun.example.org:19302", entry}), loopback),
                 std::invalid_argument)
        << "every entry is checked, not only the one used";
  }
}

// The relay's user names hold ":" and its passwords "/", "+" and "=": webrtcbin decodes
// user and password once, so both are encoded completely.
TEST(IceSettingsTest, TurnServersAreWrittenAsWebrtcbinTakesThem) {
  using webrtc::IceSettings;
  const std::string user = "1800043200:Qm9iJ3MgY29tcHV0";
  const std::string password = "a/b+c=";
  // The colon inside the user name becomes %3A, so the one bare colon left separates user from
  // password, and "@" ends the credentials.
  const std::string credentials = "1800043200%3AQm9iJ3MgY29tcHV0:a%2Fb%2Bc%3D@";
  struct Case {
    std::string uri, expected;
  };
  // A missing port becomes 3478 for turn and 5349 for turns. A transport is kept when given and
  // not added when absent, and IPv6 hosts keep their brackets.
  const Case cases[] = {
      {"turn:198.51.100.3:3478?transport=udp",
       "turn://" + credentials + "198.51.100.3:3478?transport=udp"},
      {"turn:turn.example.org?transport=tcp",
       "turn://" + credentials + "turn.example.org:3478?transport=tcp"},
      {"turn:turn.example.org:3479", "turn://" + credentials + "turn.example.org:3479"},
      {"turns:turn.example.org", "turns://" + credentials + "turn.example.org:5349"},
      {"turns:[2001:db8::1]:443?transport=tcp",
       "turns://" + credentials + "[2001:db8::1]:443?transport=tcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    IceServers servers;
    servers.turn = {{c.uri, user, password}};
    EXPECT_EQ(IceSettings::choose(servers, {"127.0.0.1"}).turnServers,
              std::vector<std::string>{c.expected});
  }
  IceServers both = stunOnly({"stun:stun.example.org:19302"});
  both.turn = {{"turn:turn.example.org?transport=tcp", user, password}};
  EXPECT_EQ(IceSettings::choose(both, {"127.0.0.1"}).stunServer, "stun://stun.example.org:19302")
      << "TURN over TCP reports no public address of a UDP socket";
  // This entry names no transport and counts as UDP, which is enough to leave the STUN server out
  // although the TCP entry is still listed.
  both.turn.push_back({"turn:turn.example.org:3478", user, password});
  EXPECT_EQ(IceSettings::choose(both, {"127.0.0.1"}).stunServer, std::nullopt)
      << "a UDP TURN server reports it; asking STUN as well costs 2.2 s";
  // Letters, digits and "-._~" pass unchanged; the rest is encoded byte by byte, so "é" becomes
  // two escapes. "%" is encoded too, or a single decoding would not give the input back.
  EXPECT_EQ(webrtc::percentEncoded("Az09-._~ :/+=%@é"), "Az09-._~%20%3A%2F%2B%3D%25%40%C3%A9");
  // Refused are a STUN scheme, a URI already in the "//" form, an empty host, port 0, an unknown
  // transport, turns over UDP, and credentials inside the URI, which belong in the separate
  // fields.
  for (const char* uri : {"stun:turn.example.org:3478", "turn://turn.example.org:3478", "turn:",
                          "turn:turn.example.org:0", "turn:turn.example.org?transport=sctp",
                          "turns:turn.example.org?transport=udp", "turn:u:p@turn.example.org"}) {
    SCOPED_TRACE(uri);
    IceServers servers;
    servers.turn = {{uri, user, password}};
    EXPECT_THROW(IceSettings::choose(servers, {"127.0.0.1"}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace hv::test

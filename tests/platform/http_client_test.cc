/*
 * Drives the libsoup HTTP client over real loopback connections to a scripted server. A test first
 * sets what the server answers for a path, then sends a request, which runs the GLib loop until
 * the head of the answer has arrived. The body is a stream read in a second step, so a failure can
 * come from either step. Any status the server sends is a normal response, whereas connection
 * trouble throws HttpError and a wait that is too long throws TimeoutError. The server records
 * what reached it, and the tests check that side too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/self_signed.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;
using test::bytesOf;
using test::kForever;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;

// Distinct bytes at every offset, so a wrong slice cannot pass for the right one.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  // The product alone repeats every 256 bytes; adding i / 251 shifts the later rounds. Offset 0
  // gives 0, for example, while offset 256 gives 1792 + 1, which is 1 after the mask.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// Lets GIO deliver the callbacks of cancelled work, so their state is freed before the
// test ends (the leak checker would count it otherwise).
void drainLoop() {
  // FALSE keeps the iteration from blocking, so the loop stops as soon as nothing is ready. The
  // cap of 1000 ends it even if some source is always ready.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The client goes first, while its server still exists, and each drain handles what the reset
  // before it left on the loop. Leaving this to the destructors would skip the drains.
  void TearDown() override {
    client.reset();
    drainLoop();
    server.reset();
    drainLoop();
  }

  HttpResponse send(HttpRequest request) {
    return test::runOnLoop(client->send(std::move(request)));
  }
  HttpResponse get(std::string path) { return send({.url = server->url(path)}); }
  Bytes readAll(ByteStream& body) { return test::runOnLoop(body.readAll()); }
  // A named rvalue reference is an lvalue, so this calls the overload above. It allows
  // `readAll(get("/").body)`, where the temporary response lives until the whole expression is
  // done.
  Bytes readAll(ByteStream&& body) { return readAll(body); }

  // The scheduler and its scope are declared before the server and the client, so they are
  // destroyed after them.
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  std::unique_ptr<SoupHttpClient> client = std::make_unique<SoupHttpClient>();
};

TEST_F(HttpClientTest, GetCarriesHeadersBothWays) {
  server->answer("/hello",
                 ScriptedAnswer{.headers = {{"X-Reply", "yes"}, {"Content-Type", "text/plain"}},
                                .body = bytesOf("hello")});
  client->setUserAgent("Harmovia/1.0 (test)");
  HttpResponse response = send(
      {.url = server->url("/hello?q=1"), .headers = {{"X-Token", "abc"}, {"Accept", "text/*"}}});

  EXPECT_EQ(response.status, 200);
  // The names are asked for in a different case than the server sent, since header names ignore
  // case. A missing header gives nullopt, not an empty string.
  EXPECT_EQ(response.header("x-REPLY"), "yes");
  EXPECT_EQ(response.header("content-type"), "text/plain");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  EXPECT_EQ(response.url, server->url("/hello?q=1"));
  EXPECT_EQ(readAll(response.body), bytesOf("hello"));

  ASSERT_EQ(server->requests().size(), 1u);
  const auto& received = server->requests()[0];
  EXPECT_EQ(received.method, "GET");
  EXPECT_EQ(received.query, "q=1");
  EXPECT_EQ(received.header("x-token"), "abc");
  EXPECT_EQ(received.header("Accept"), "text/*");
  EXPECT_EQ(received.header("User-Agent"), "Harmovia/1.0 (test)");
}

TEST_F(HttpClientTest, TheDefaultUserAgentIsTheProgramsName) {
  server->answer("/", ScriptedAnswer{});
  readAll(get("/").body);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("User-Agent"), "Harmovia/1.0");
}

TEST_F(HttpClientTest, ARequestsOwnUserAgentWins) {
  server->answer("/", ScriptedAnswer{});
  client->setUserAgent("Harmovia/1.0 (session)");
  // The lower-case name still replaces the client's own agent, but for this request only: the next
  // one carries the session's agent again.
  readAll(send({.url = server->url("/"), .headers = {{"user-agent", "Harmovia/1.0 (mine)"}}}).body);
  readAll(get("/").body);
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[0].header("User-Agent"), "Harmovia/1.0 (mine)");
  EXPECT_EQ(server->requests()[1].header("User-Agent"), "Harmovia/1.0 (session)");
}

TEST_F(HttpClientTest, PostSendsItsBodyAndContentType) {
  server->answer("/submit", ScriptedAnswer{.status = 201});
  HttpResponse response = send({.method = "POST",
                                .url = server->url("/submit"),
                                .body = bytesOf(R"({"a":1})"),
                                .contentType = "application/json"});
  EXPECT_EQ(response.status, 201);
  ASSERT_EQ(server->requests().size(), 1u);
  const auto& received = server->requests()[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, bytesOf(R"({"a":1})"));
  EXPECT_EQ(received.header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, HeadGetsTheHeadersAndAnEmptyBody) {
  server->answer("/file", ScriptedAnswer{.body = pattern(5000)});
  HttpResponse response = send({.method = "HEAD", .url = server->url("/file")});
  EXPECT_EQ(response.status, 200);
  // The length is the one a GET would have, so it must not make the reader wait for 5000 bytes
  // that never come.
  EXPECT_EQ(response.header("Content-Length"), "5000");
  EXPECT_TRUE(readAll(response.body).empty());
  EXPECT_EQ(server->requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
  // No answer is set for this path, and the server's 404 has to come back as a response instead of
  // an exception.
  HttpResponse response = get("/nothing-here");
  EXPECT_EQ(response.status, 404);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  server->redirect("/old", "/new", 302);
  server->answer("/new", ScriptedAnswer{.body = bytesOf("moved here")});

  HttpResponse followed = send({.url = server->url("/old")});
  EXPECT_EQ(followed.status, 200);
  // `url` is the address that finally answered, so it differs from the one asked for after a
  // redirect was followed.
  EXPECT_EQ(followed.url, server->url("/new"));
  EXPECT_EQ(readAll(followed.body), bytesOf("moved here"));

  HttpResponse notFollowed = send({.url = server->url("/old"), .followRedirects = false});
  EXPECT_EQ(notFollowed.status, 302);
  EXPECT_EQ(notFollowed.header("Location"), "/new");
  EXPECT_EQ(notFollowed.url, server->url("/old"));
  EXPECT_EQ(server->requests().size(), 3u) << "/old, /new, then /old alone";
}

TEST_F(HttpClientTest, AnAnswerWhoseHeadNeverComesTimesOut) {
  server->answer("/silent", ScriptedAnswer{.headDelay = kForever});
  const auto start = Clock::now();
  EXPECT_THROW(send({.url = server->url("/silent"), .timeout = 200ms}), TimeoutError);
  // The bound is far above the 200 ms limit to leave room for a slow machine, yet still catches a
  // wait that ignores the limit.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(HttpClientTest, AHeadThatComesInTimeIsNotCutShort) {
  // The counterpart to the test above: a delay of 100 ms lies well within the limit of 2 s.
  server->answer("/slow", ScriptedAnswer{.body = bytesOf("late"), .headDelay = 100ms});
  HttpResponse response = send({.url = server->url("/slow"), .timeout = 2s});
  EXPECT_EQ(readAll(response.body), bytesOf("late"));
}

TEST_F(HttpClientTest, ABodyThatStallsTimesOutItsRead) {
  const Bytes body = pattern(256 * 1024);
  // The head and the first 64 KiB arrive, so send succeeds and only the read timeout can notice
  // the stall.
  server->answer("/stall", ScriptedAnswer{.body = body, .stallAfter = 64 * 1024});
  HttpResponse response = send({.url = server->url("/stall"), .readTimeout = 200ms});

  std::size_t received = 0;
  const auto start = Clock::now();
  try {
    // The size of a chunk is not fixed, so the bytes are summed. The cap on reads keeps a faulty
    // stream from looping forever.
    for (int i = 0; i < 100; ++i) {
      auto chunk = test::runOnLoop(response.body.next());
      ASSERT_TRUE(chunk) << "the stream must not end early";
      received += chunk->size();
    }
    FAIL() << "the stall was not noticed";
  } catch (const TimeoutError&) {
  }
  // Everything sent before the stall has to be handed out before the error is raised.
  EXPECT_EQ(received, 64u * 1024);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_THROW(test::runOnLoop(response.body.next()), TimeoutError) << "the failure stays";
}

TEST_F(HttpClientTest, ABodyCutShortFailsAfterTheBytesThatCame) {
  // The head arrives whole, hence the status 200; the connection ends after 100 KiB of the 300
  // KiB.
  server->answer("/cut", ScriptedAnswer{.body = pattern(300 * 1024), .cutAfter = 100 * 1024});
  HttpResponse response = get("/cut");
  EXPECT_EQ(response.status, 200);

  Bytes received;
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    try {
      auto chunk = test::runOnLoop(response.body.next());
      ASSERT_TRUE(chunk) << "a short body must not pass for a whole one";
      received.insert(received.end(), chunk->begin(), chunk->end());
    } catch (const HttpError&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  // A byte of the pattern depends on its offset alone, so the shorter pattern equals the first 100
  // KiB of the longer one.
  const Bytes expected = pattern(100 * 1024);
  EXPECT_EQ(received, expected);
}

TEST_F(HttpClientTest, AReaderThatCancelsEndsQuietlyAndTheConnectionGoes) {
  server->answer(
      "/big",
      ScriptedAnswer{.body = pattern(4 * 1024 * 1024), .stallAfter = 128 * 1024, .stallFor = 1s});
  HttpResponse response = get("/big");
  // Taking one chunk first proves that the body is flowing before the reader starts.
  ASSERT_TRUE(test::runOnLoop(response.body.next()));

  bool ended = false;
  // The lambda needs a name: its coroutine reaches the captures through the closure each time it
  // resumes, so the closure has to outlive it.
  auto reader = [&]() -> Task<void> {
    while (co_await response.body.next()) {
    }
    ended = true;
  };
  SpawnHandle reading = spawn(reader());
  // These 50 ms let the reader use up the 128 KiB and block, so that the cancel meets a read in
  // progress.
  ASSERT_FALSE(test::iterateUntil([&] { return ended; }, 50ms))
      << "the reader should be waiting on the stall";
  response.body.cancel();
  EXPECT_TRUE(test::iterateUntil([&] { return ended; }, 1s))
      << "a cancelled read ends with no chunk, not an error";
  // The server only notices when it writes again, after its stall.
  EXPECT_TRUE(test::iterateUntil([&] { return server->abandonedAnswers() == 1; }, 5s))
      << "the server should see the client go before the body was sent";
  EXPECT_EQ(server->completedAnswers(), 0u);
}

TEST_F(HttpClientTest, ARefusedConnectionIsAnHttpError) {
  server->answer("/", ScriptedAnswer{.body = bytesOf("back")});
  // Taken before the refusal starts, so the wait below adds 100 ms to be sure that the server is
  // back.
  const auto listeningAgain = Clock::now() + 500ms;
  server->refuseConnectionsFor(500ms);
  EXPECT_THROW(get("/"), HttpError);
  EXPECT_TRUE(server->requests().empty());

  test::iterateUntil([&] { return Clock::now() >= listeningAgain + 100ms; }, 2s);
  EXPECT_EQ(readAll(get("/").body), bytesOf("back")) << "the server listens again on its port";
}

TEST_F(HttpClientTest, RangeRequestsGetTheirSlice) {
  const Bytes file = pattern(1000);
  server->serveFile("/song.mp3", file, "audio/mpeg");
  server->answer("/plain", ScriptedAnswer{.body = file});
  struct Case {
    std::string path;
    std::string range;
    int status;
    std::optional<std::string> contentRange;
    Bytes body;
  };
  // Both ends of a byte range are inclusive: 100-199 is 100 bytes, hence the iterator end at 200.
  // A start beyond the 1000 bytes gives 416 and no body. "/plain" ignores the header and sends the
  // whole file with 200, so a caller has to look at the status before treating a body as a slice.
  const Case cases[] = {
      {"/song.mp3", "bytes=100-199", 206, "bytes 100-199/1000",
       Bytes(file.begin() + 100, file.begin() + 200)},
      {"/song.mp3", "bytes=900-", 206, "bytes 900-999/1000", Bytes(file.begin() + 900, file.end())},
      {"/song.mp3", "bytes=5000-", 416, "bytes */1000", {}},
      {"/plain", "bytes=100-199", 200, std::nullopt, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    HttpResponse response = send({.url = server->url(c.path), .headers = {{"Range", c.range}}});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Range"), c.contentRange);
    EXPECT_EQ(readAll(response.body), c.body);
  }
}

TEST_F(HttpClientTest, ABadAddressIsAnHttpError) {
  // Text that does not parse as a URL fails with the same type as a network error, so callers need
  // one handler for both.
  EXPECT_THROW(send({.url = "not a url"}), HttpError);
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused) {
  // This replaces the fixture's plain server with one that speaks TLS under a self-signed
  // certificate; the client keeps its default settings.
  server = std::make_unique<LoopbackHttpServer>(test::kSelfSignedPem);
  server->answer("/", ScriptedAnswer{.body = bytesOf("secret")});
  // rfind from position 0 is a prefix test. Without TLS the refusal below would not be tested at
  // all.
  ASSERT_EQ(server->url("/").rfind("https://", 0), 0u);
  try {
    get("/");
    FAIL() << "an unverified server was accepted";
  } catch (const HttpError& error) {
    // The message is checked so that some other connection error cannot pass for the refusal.
    EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace hv::platform

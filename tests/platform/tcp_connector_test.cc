/*
 * Tries the GIO connector on real loopback ports that accept, refuse or stay silent. Each connect
 * task runs on the GLib loop to its end: success returns quietly, a refusal throws HttpError and
 * silence throws TimeoutError.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/async/timers.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

// A loopback port whose listener never accepts and whose queue is full: the system then
// drops new connection attempts instead of refusing them, as a host that is down would.
class UnansweringPort {
 public:
  UnansweringPort() {
    _listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so bind picks a free one. getsockname writes it back into
    // `address`, which the fillers then connect to.
    if (bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(_listener, 0) != 0 ||
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot make a listener");
    port = ntohs(address.sin_port);
    // A backlog of 0 can still leave room for a connection, so several are made to fill the queue.
    for (int i = 0; i < 3; ++i) {
      int filler = socket(AF_INET, SOCK_STREAM, 0);
      // Without this, connecting to the full queue would block the test.
      fcntl(filler, F_SETFL, O_NONBLOCK);
      connect(filler, reinterpret_cast<sockaddr*>(&address), length);
      _fillers.push_back(filler);
    }
  }
  ~UnansweringPort() {
    // The fillers stay open until here, because they are what keeps the queue full.
    for (int filler : _fillers) close(filler);
    close(_listener);
  }

  int port = 0;

 private:
  int _listener = -1;
  std::vector<int> _fillers;
};

class TcpConnectorTest : public ::testing::Test {
 protected:
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  test::LoopbackHttpServer server;
  GioTcpConnector connector;
};

TEST_F(TcpConnectorTest, ConnectsToAListeningPort) {
  EXPECT_NO_THROW(test::runOnLoop(connector.connect("127.0.0.1", server.port(), 2s)));
  EXPECT_NO_THROW(test::runOnLoop(connector.connect("localhost", server.port(), 2s)));
}

TEST_F(TcpConnectorTest, ARefusedPortRaises) {
  server.stopListening();
  EXPECT_THROW(test::runOnLoop(connector.connect("127.0.0.1", server.port(), 2s)), HttpError);
}

TEST_F(TcpConnectorTest, AHostThatDoesNotAnswerTimesOut) {
  UnansweringPort silent;
  const auto start = Clock::now();
  EXPECT_THROW(test::runOnLoop(connector.connect("127.0.0.1", silent.port, 200ms)), TimeoutError);
  EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace hv::platform

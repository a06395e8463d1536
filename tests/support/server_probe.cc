#include "tests/support/server_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace hv::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool sendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t wrote = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Whether `received` holds a whole answer.
bool complete(const std::string& received) {
  const auto headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const auto lengthAt = received.find("Content-Length: ");
  const std::size_t length = lengthAt != std::string::npos && lengthAt < headEnd
                                 ? std::stoul(received.substr(lengthAt + 16))
                                 : 0;
  return received.size() >= headEnd + 4 + length;
}

}  // namespace

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  // A server that accepts nothing with its backlog full would let connect wait for minutes.
  const timeval limit{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::size_t openDescriptors(pid_t pid) {
  std::size_t count = 0;
  DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!folder) return 0;
  while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
  closedir(folder);
  return count;
}

std::string readAnswer(int fd, std::chrono::milliseconds limit) {
  std::string received;
  const auto end = Clock::now() + limit;
  while (!complete(received)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0ms || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

std::size_t askAndClose(int port, const RequestMaker& request, std::size_t count,
                        std::size_t atOnce) {
  std::size_t answered = 0;
  const auto end = Clock::now() + 30s;
  for (std::size_t done = 0; done < count && Clock::now() < end;) {
    std::vector<int> open;
    for (; open.size() < atOnce && done < count; ++done) {
      const int fd = connectLoopback(port);
      if (sendAll(fd, request(done)))
        open.push_back(fd);
      else
        close(fd);
    }
    // Once one went unanswered, the others are not waited for.
    bool stalled = false;
    for (const int fd : open) {
      if (!stalled && readAnswer(fd, 2s).empty()) stalled = true;
      answered += !stalled;
      close(fd);
    }
    if (stalled) break;
  }
  return answered;
}

std::chrono::milliseconds timeUntilClosed(int port, const std::string& head,
                                          const std::string& trickle,
                                          std::chrono::milliseconds limit) {
  const int fd = connectLoopback(port);
  const auto start = Clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  };
  bool open = sendAll(fd, head);
  for (std::size_t next = 0; open && elapsed() < limit;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      // Whatever the server says (a refusal, say), it counts once it closes.
      char buffer[4096];
      open = recv(fd, buffer, sizeof buffer, 0) > 0;
    } else if (next < trickle.size()) {
      open = sendAll(fd, trickle.substr(next++, 1));
    }
  }
  close(fd);
  return open ? limit : elapsed();
}

std::size_t crowdWithoutAnswer(int port, const RequestMaker& request, std::size_t count) {
  std::vector<int> clients;
  const sockaddr_in address = loopback(port);
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    clients.push_back(fd);
  }
  std::vector<bool> sent;
  for (const int fd : clients) {
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    const bool connected = poll(&ready, 1, 10000) > 0 &&
                           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && !error;
    if (connected) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    sent.push_back(connected && sendAll(fd, request(sent.size())));
  }
  std::size_t failed = 0;
  const auto end = Clock::now() + 10s;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    failed += !sent[i] || readAnswer(clients[i], std::max(left, 1ms)).empty();
    close(clients[i]);
  }
  return failed;
}

}  // namespace hv::test

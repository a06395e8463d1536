/*
 * Starts the companion as a child process and talks to its page over plain sockets. The
 * constructor learns the page's port from a line the child prints, and every later request goes to
 * that port. `get` and `post` write out a whole HTTP request for `askPage`, which opens a new
 * connection each time. `state`, `showCode` and `waitUntilPaired` build on those two and keep
 * nothing between calls, so they see the companion as it is at that moment.
 */
#include "tests/companion/companion_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace hv::test {

using namespace std::chrono_literals;

// Throws when it can't connect or send. The answer ends where the page closes the connection, so a
// request should carry "Connection: close"; on a connection left open, reading goes on to the
// deadline.
PageAnswer askPage(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("the page is not listening");
  }
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    throw std::runtime_error("the request was not sent");
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // Waiting in steps of 100 ms keeps the deadline in force, where a bare `read` could block past
    // it.
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  PageAnswer answer;
  const auto headersEnd = text.find("\r\n\r\n");
  // An answer that is cut short or isn't HTTP/1.1 keeps status 0, so a test's status check fails
  // instead of `stoi` throwing.
  if (!text.starts_with("HTTP/1.1 ") || headersEnd == std::string::npos) return answer;
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 200 OK" gives 200.
  answer.status = std::stoi(text.substr(9, 3));
  answer.headers = text.substr(0, headersEnd);
  answer.body = text.substr(headersEnd + 4);
  return answer;
}

namespace {

std::vector<std::string> argumentsFor(const std::filesystem::path& music,
                                      const std::filesystem::path& data,
                                      const std::string& relayUrl,
                                      const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {
      "--music",         music.string(), "--data", data.string(), "--relay",          relayUrl,
      "--name",          "Den PC",       "--port", "0",           "--rescan-seconds", "1",
      "--local-address", "127.0.0.1"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return arguments;
}

}  // namespace

CompanionProcess::CompanionProcess(const std::filesystem::path& music,
                                   const std::filesystem::path& data, const std::string& relayUrl,
                                   const std::vector<std::string>& options)
    : _process(HV_COMPANION_PROGRAM, argumentsFor(music, data, relayUrl, options),
               {"HARMOVIA_STUN_SERVERS="}, ChildProcess::Lines::outputAndErrors) {
  const std::string prefix = "harmovia-server page on http://127.0.0.1:";
  // `stoi` stops at the first character that isn't a digit, so text after the port does no harm.
  // Without the line in 20 s the port stays 0 and nothing is thrown, which lets a test examine a
  // child that refused to start.
  if (auto line = _process.waitForLine(prefix, 20s)) _port = std::stoi(line->substr(prefix.size()));
}

PageAnswer CompanionProcess::get(const std::string& path) {
  return askPage(_port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_port) +
                            "\r\nConnection: close\r\n\r\n");
}

// The Origin names the same host and port as Host, because the page answers 403 to a form from
// another origin.
PageAnswer CompanionProcess::post(const std::string& path, const std::string& fields) {
  const std::string host = "127.0.0.1:" + std::to_string(_port);
  return askPage(_port,
                 "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: " +
                     std::to_string(fields.size()) + "\r\nConnection: close\r\n\r\n" + fields);
}

nlohmann::json CompanionProcess::state() {
  // With exceptions off, a body that isn't JSON gives a discarded value.
  return nlohmann::json::parse(get("/api/state").body, nullptr, false);
}

std::string CompanionProcess::showCode() {
  // The page refuses the form without its current token, so that is fetched first.
  const std::string token = state().value("token", "");
  const auto answer =
      nlohmann::json::parse(post("/api/pairing-code", "token=" + token).body, nullptr, false);
  return answer.value("code", "");
}

bool CompanionProcess::waitUntilPaired(const std::string& key, bool paired) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool found = false;
    // `value` returns a copy, so the list outlives the temporary that `state` returned.
    for (const auto& device : state().value("devices", nlohmann::json::array()))
      found = found || device.value("key", "") == key;
    // One comparison serves both directions: with `paired` false it waits for the key to leave the
    // list.
    if (found == paired) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace hv::test

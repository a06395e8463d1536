/*
 * Starts the companion program as a child process and speaks HTTP/1.1 to its page over plain
 * loopback sockets. The constructor reads the page's port from the child's own output, and later
 * requests go to that port. A request is built as one string, sent on a new connection and read
 * until the page closes it, so the builders ask for "Connection: close". The raw text is then
 * split into status, headers and body. Another path sends the same bytes from a forked child that
 * has become another user, with the answer coming back through a pipe.
 */
#include "tests/companion/companion_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace hv::test {

using namespace std::chrono_literals;

namespace {

sockaddr_in pageAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads `fd` until it ends, at most 10 s.
std::string readToTheEnd(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // Waits in steps of 100 ms so that the deadline is looked at again even when nothing arrives.
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero is the end of the stream and a negative value an error; both end the reading with what
    // came so far.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Text that is not a complete HTTP/1.1 header block gives the default answer with status 0, so a
// test sees a wrong status instead of an exception.
PageAnswer answerIn(const std::string& text) {
  PageAnswer answer;
  const auto headersEnd = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || headersEnd == std::string::npos) return answer;
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 303 See Other" gives 303.
  answer.status = std::stoi(text.substr(9, 3));
  answer.headers = text.substr(0, headersEnd);
  answer.body = text.substr(headersEnd + 4);
  return answer;
}

}  // namespace

PageAnswer askPage(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = pageAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("the page is not listening");
  }
  // A short write counts as a failure, since the rest of the request is not sent again.
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    throw std::runtime_error("the request was not sent");
  }
  const std::string text = readToTheEnd(fd);
  close(fd);
  return answerIn(text);
}

PageAnswer askPageAs(const std::string& user, int port, const std::string& request) {
  const passwd* account = getpwnam(user.c_str());
  if (!account) throw std::runtime_error("no user " + user);
  // The ids are copied out at once because getpwnam's result lives in storage that a later lookup
  // may overwrite.
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Built before the fork, so the child has nothing left to prepare.
  const sockaddr_in address = pageAddress(port);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // The groups are dropped before the user id, because a process that is no longer root may not
  // change them. The exit codes 2 to 5 tell the steps apart, but the parent does not read them: a
  // child that fails before any answer shows up as status 0.
  if (child == 0) {
    // Only system calls from here on: another thread of the test may hold a lock.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(3);
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) _exit(4);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
      if (write(ends[1], buffer, static_cast<std::size_t>(got)) != got) _exit(5);
    _exit(0);
  }
  // The parent's copy of the writing end must go, or the pipe would not end when the child exits
  // and the read would last its full 10 s.
  close(ends[1]);
  const std::string text = readToTheEnd(ends[0]);
  close(ends[0]);
  // Ends a child still waiting for the page after the deadline. One that has already exited keeps
  // its pid until waitpid, so the signal cannot hit another process.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return answerIn(text);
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

std::vector<std::string> environmentFor(const CompanionLaunch& launch) {
  std::vector<std::string> environment = {"HARMOVIA_STUN_SERVERS="};
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  return environment;
}

}  // namespace

// The "--" ends setpriv's own options, so dashed arguments after it reach the program. Throws when
// there is no such user.
std::vector<std::string> argumentsAs(const std::string& user, const std::string& program,
                                     const std::vector<std::string>& arguments) {
  const passwd* account = getpwnam(user.c_str());
  if (!account) throw std::runtime_error("no user " + user);
  std::vector<std::string> command = {"--reuid=" + std::to_string(account->pw_uid),
                                      "--regid=" + std::to_string(account->pw_gid),
                                      "--clear-groups", "--", program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Does not throw when the page's line fails to come within 20 s: the port then stays 0, which lets
// a test look at a start-up that fails.
CompanionProcess::CompanionProcess(const std::filesystem::path& music,
                                   const std::filesystem::path& data, const std::string& relayUrl,
                                   const std::vector<std::string>& options,
                                   const CompanionLaunch& launch)
    : _data(data),
      _process(launch.user.empty() ? HV_COMPANION_PROGRAM : kSetpriv,
               launch.user.empty() ? argumentsFor(music, data, relayUrl, options)
                                   : argumentsAs(launch.user, HV_COMPANION_PROGRAM,
                                                 argumentsFor(music, data, relayUrl, options)),
               environmentFor(launch), ChildProcess::Lines::outputAndErrors) {
  const std::string prefix = "harmovia-server page on http://127.0.0.1:";
  // The number follows the prefix directly and stoi stops at the first character that is not a
  // digit.
  if (auto line = _process.waitForLine(prefix, 20s)) _port = std::stoi(line->substr(prefix.size()));
}

std::string CompanionProcess::getRequest(int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

PageAnswer CompanionProcess::get(const std::string& path) {
  return askPage(_port, getRequest(_port, path));
}

// The fields must already be form-encoded; they are sent as given, and Content-Length is their
// size in bytes.
std::string CompanionProcess::postRequest(int port, const std::string& path,
                                          const std::string& fields) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(fields.size()) + "\r\nConnection: close\r\n\r\n" + fields;
}

PageAnswer CompanionProcess::post(const std::string& path, const std::string& fields) {
  return askPage(_port, postRequest(_port, path, fields));
}

// A body that is not JSON gives a discarded value instead of a parse exception.
nlohmann::json CompanionProcess::state() {
  return nlohmann::json::parse(get("/api/state").body, nullptr, false);
}

std::string CompanionProcess::formToken() {
  const std::string page = get("/").body;
  const std::string field = R"(name="token" value=")";
  const auto at = page.find(field);
  if (at == std::string::npos) return {};
  const auto start = at + field.size();
  return page.substr(start, page.find('"', start) - start);
}

// Reads the secret from the data folder, so the test's user must be able to read that folder. This
// request carries the secret where the page's forms carry their token.
std::string CompanionProcess::showCode() {
  std::ifstream in(_data / "command.secret");
  std::string secret;
  std::getline(in, secret);
  const auto answer =
      nlohmann::json::parse(post("/api/pairing-code", "token=" + secret).body, nullptr, false);
  return answer.value("code", "");
}

bool CompanionProcess::waitUntilPaired(const std::string& key, bool paired) {
  // 100 attempts with 100 ms between them make about 10 s, plus the time the requests take.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool found = false;
    for (const auto& device : state().value("devices", nlohmann::json::array()))
      found = found || device.value("key", "") == key;
    if (found == paired) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace hv::test

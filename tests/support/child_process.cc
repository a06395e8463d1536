/*
 * Runs a program with its output on a pipe and cuts what it writes into lines. The constructor
 * spawns it and keeps the read end; waiting for a line or for the exit pulls bytes through one
 * shared reader into the partial text and the line list. The exit status is set once, when the
 * process is reaped, and from then on its id must not be signalled.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// POSIX leaves declaring this to the program.
extern char** environ;

namespace hv::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, Lines read) {
  int pipeEnds[2];
  // Close-on-exec keeps the pipe's own ends out of the child; the copies made by dup2 lack the
  // flag and stay open.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (read == Lines::outputAndErrors)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);

  // Owns the text that argv points into, so it must not change once the pointers are taken.
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The given entries replace inherited ones of the same name.
  std::vector<std::string> envText(environment.begin(), environment.end());
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view inherited(*entry);
    // The name keeps its "=", so a given "PATH_X=1" does not replace "PATH=".
    const auto name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const auto& given : environment) replaced = replaced || given.starts_with(name);
    if (!replaced) envText.emplace_back(inherited);
  }
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  const int failed =
      posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file.
  close(pipeEnds[1]);
  if (failed) {
    // The destructor does not run when a constructor throws.
    close(pipeEnds[0]);
    throw std::runtime_error("could not start " + program);
  }
  _output = pipeEnds[0];
}

ChildProcess::~ChildProcess() {
  // Must come before the close, because reaping still drains the pipe.
  stop();
  if (_output >= 0) close(_output);
}

// False covers timeout, end of file and error alike. True means bytes came, perhaps no full line:
// "ab\ncd" adds "ab" and keeps "cd".
bool ChildProcess::readAvailable(int timeoutMs) {
  pollfd entry{_output, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t count = read(_output, buffer, sizeof buffer);
  if (count <= 0) return false;
  _partial.append(buffer, static_cast<size_t>(count));
  for (size_t end; (end = _partial.find('\n')) != std::string::npos;) {
    _lines.push_back(_partial.substr(0, end));
    _partial.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Starts at 0 in each call, so lines read earlier can match again.
  for (size_t checked = 0;;) {
    for (; checked < _lines.size(); ++checked)
      if (_lines[checked].rfind(prefix, 0) == 0) return _lines[checked];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!readAvailable(static_cast<int>(std::min<long>(left.count(), 100))) &&
        waitForExit(std::chrono::milliseconds(0)))
      return std::nullopt;
  }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!_status) {
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
      // Collects what the program wrote before it ended.
      while (readAvailable(0)) {
      }
      // A death by signal becomes 128 plus its number, so SIGTERM (15) gives 143.
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(10'000);
  }
  return _status;
}

void ChildProcess::stop() {
  // A reaped id may already belong to another process, and kill() with -1 would reach far more
  // than one.
  if (_status || _pid <= 0) return;
  kill(_pid, SIGTERM);
  if (!waitForExit(std::chrono::seconds(5))) {
    kill(_pid, SIGKILL);
    waitForExit(std::chrono::seconds(5));
  }
}

}  // namespace hv::test

#include "tests/desktop/session_bus.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/loop.h"

namespace hv::test {

using namespace std::chrono_literals;

PrivateSessionBus::PrivateSessionBus() {
  _daemon = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
  auto line = _daemon->waitForLine("unix:", 10s);
  if (!line) throw std::runtime_error("the test's D-Bus daemon did not start");
  _address = *line;
}

CommandResult runCommand(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment,
                         std::chrono::milliseconds limit) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    envp = g_environ_setenv(envp, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(),
                            TRUE);
  }
  GPid pid = 0;
  int out = -1;
  GError* error = nullptr;
  const bool started = g_spawn_async_with_pipes(
      nullptr, argv.data(), envp,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      &pid, nullptr, &out, nullptr, &error);
  g_strfreev(envp);
  if (!started) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("could not run " + command[0] + ": " + message);
  }
  CommandResult result;
  bool ended = false;
  std::string output;
  int status = 0;
  // The output is read as it comes, so that a talkative command never blocks on the pipe.
  const auto drain = [&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) return;
      output.append(buffer, static_cast<std::size_t>(n));
    }
  };
  g_unix_set_fd_nonblocking(out, TRUE, nullptr);
  const bool finished = iterateUntil(
      [&] {
        drain();
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      limit);
  if (!finished) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    drain();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out);
  g_spawn_close_pid(pid);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  result.output = output;
  return result;
}

}  // namespace hv::test

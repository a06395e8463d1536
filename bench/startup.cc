// Start-up time of the harmovia program: milliseconds from spawning it to its
// "First frame drawn" line, the median of several runs, each with fresh settings and data
// folders (a first start). Needs a display; bench.sh provides a virtual one when none is set.
//
//   bench_startup [--runs N] [--program PATH] [--verbose]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/metric.h"

// posix_spawn takes a complete environment, so Child builds its own from this one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compared with a whole line of output, without its newline; extra text on the same line would
// prevent the match.
constexpr std::string_view kFirstFrameLine = "First frame drawn";
constexpr int kDefaultRuns = 7;
constexpr int kMaxRuns = 1000;
// The first start after a build also fills caches (fonts, GStreamer registry, page cache)
// that a user's every later start finds ready: measured, but not counted.
constexpr int kWarmupRuns = 1;
// Counted from the spawn. The error text in millisecondsUntilLine spells out 30 s as well, so
// change the two together.
constexpr auto kFirstFrameTimeout = std::chrono::seconds(30);
constexpr auto kExitTimeout = std::chrono::seconds(5);
constexpr auto kExitPollInterval = std::chrono::milliseconds(5);
constexpr std::size_t kStderrTailBytes = 2000;

struct Options {
  fs::path program = HV_BUILD_DIR "/harmovia";
  int runs = kDefaultRuns;
  bool verbose = false;
};

// Reads errno at the time of the call, so use it directly after the call that failed, before
// anything else can overwrite errno.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// An option that needs a value but comes last fails its `hasValue` test and ends at the usage
// error, as an unknown argument does.
Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--runs" && hasValue) {
      options.runs = std::atoi(argv[++i]);
      // atoi turns text that doesn't start with a number into 0, which this range check rejects
      // too.
      if (options.runs < 1 || options.runs > kMaxRuns)
        throw std::runtime_error("--runs takes 1 to " + std::to_string(kMaxRuns));
    } else if (argument == "--program" && hasValue) {
      options.program = argv[++i];
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else {
      throw std::runtime_error("usage: bench_startup [--runs N] [--program PATH] [--verbose]");
    }
  }
  return options;
}

// A private home for one run: settings, data and the program's error output; removed after.
class RunFolder {
 public:
  RunFolder() {
    // mkdtemp replaces the X's in this string, so the path is stored only after the call.
    std::string pattern = (fs::temp_directory_path() / "harmovia-startup.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw systemError("cannot make a temporary folder");
    _path = pattern;
    fs::create_directory(configHome());
    fs::create_directory(dataHome());
  }
  ~RunFolder() {
    // The overload with an error code reports failure without throwing; an exception leaving a
    // destructor would end the benchmark.
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  fs::path configHome() const { return _path / "config"; }
  fs::path dataHome() const { return _path / "data"; }
  fs::path errorLog() const { return _path / "stderr.log"; }

  // Gives an empty text when there is no log, and otherwise at most the last kStderrTailBytes: of
  // a 5,000-byte log, bytes 3,000 onwards.
  std::string errorTail() const {
    std::ifstream file(errorLog(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.size() > kStderrTailBytes ? text.substr(text.size() - kStderrTailBytes) : text;
  }

 private:
  fs::path _path;
};

// The running program with its standard output on a pipe. Destroying it stops the program:
// SIGTERM, then SIGKILL if it has not exited within kExitTimeout.
class Child {
 public:
  Child(const fs::path& program, const RunFolder& folder) {
    int pipeEnds[2];
    // With O_CLOEXEC the program inherits neither end as such; it gets just the copy that adddup2
    // places on its standard output, which doesn't carry the flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw systemError("pipe");
    _output = pipeEnds[0];

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view variable = *entry;
      // The inherited values are left out, not merely followed by new ones: with duplicates, a
      // lookup commonly finds the first. The "=" in the prefix keeps longer variable names from
      // matching.
      if (!variable.starts_with("XDG_CONFIG_HOME=") && !variable.starts_with("XDG_DATA_HOME="))
        environment.emplace_back(variable);
    }
    environment.push_back("XDG_CONFIG_HOME=" + folder.configHome().string());
    environment.push_back("XDG_DATA_HOME=" + folder.dataHome().string());
    // Filled only once `environment` is complete, because a later push_back could move the strings
    // and leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string programText = program.string();
    std::string errorLog = folder.errorLog().string();
    char* argv[] = {programText.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Taken before the spawn, so creating the process counts as start-up time.
    _started = Clock::now();
    const int status =
        posix_spawn(&_pid, programText.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own writing end: while it is open, read() can't report end of file,
    // and a program that died early would be noticed only at the timeout.
    close(pipeEnds[1]);
    if (status != 0) {
      close(_output);
      // posix_spawn returns its error instead of setting errno, so it is copied there for
      // systemError, after close(), which could change it. The destructor doesn't run when a
      // constructor throws, hence the close here.
      errno = status;
      throw systemError("cannot start " + programText);
    }
  }

  ~Child() {
    // The program is stopped before the reading end closes, so output it writes while shutting
    // down doesn't hit a broken pipe.
    stop();
    close(_output);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Milliseconds from the spawn to the line; throws when the program ends or times out first.
  double millisecondsUntilLine(std::string_view line) {
    std::string pending;
    const auto deadline = _started + kFirstFrameTimeout;
    while (true) {
      // Rounds up, so a remaining 0.4 ms waits 1 ms; rounding down would give 0 and report the
      // timeout early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) throw std::runtime_error("no first frame within 30 s");
      pollfd ready{_output, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno != EINTR) throw systemError("poll");
      // A timeout or an interrupting signal goes back to the top, where the deadline check decides
      // whether to go on.
      if (polled <= 0) continue;
      char buffer[4096];
      const ssize_t count = read(_output, buffer, sizeof buffer);
      // Taken before the text is searched, so parsing isn't measured; lines that arrive in one
      // read share this time.
      const auto now = Clock::now();
      if (count < 0 && errno != EINTR) throw systemError("read");
      if (count == 0) throw std::runtime_error("the program ended before its first frame");
      if (count < 0) continue;
      pending.append(buffer, static_cast<std::size_t>(count));
      // Takes complete lines off the front and keeps an unfinished one for the next read. With
      // "a\nFirst fr" pending, "a" is compared and erased, and "First fr" waits for its remainder.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        if (std::string_view(pending).substr(0, end) == line)
          return std::chrono::duration<double, std::milli>(now - _started).count();
        pending.erase(0, end + 1);
      }
    }
  }

 private:
  void stop() {
    kill(_pid, SIGTERM);
    const auto deadline = Clock::now() + kExitTimeout;
    while (Clock::now() < deadline) {
      // 0 means still running. Any other result ends the wait: the program has been reaped, or
      // there is no such child to wait for.
      if (waitpid(_pid, nullptr, WNOHANG) != 0) return;
      std::this_thread::sleep_for(kExitPollInterval);
    }
    kill(_pid, SIGKILL);
    // SIGKILL can't be caught or ignored, so this wait has no time limit; it also reaps the
    // process so that no zombie stays.
    waitpid(_pid, nullptr, 0);
  }

  pid_t _pid = -1;
  int _output = -1;
  Clock::time_point _started;
};

double measureOnce(const fs::path& program) {
  RunFolder folder;
  try {
    // The child lives inside the try block, so on an error it has been stopped before the handler
    // reads the log, and in both cases before `folder` is deleted. The result is worked out before
    // the child is stopped, so shutting down isn't counted.
    Child child(program, folder);
    return child.millisecondsUntilLine(kFirstFrameLine);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) + "\nits error output:\n" +
                             folder.errorTail());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseOptions(argc, argv);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      throw std::runtime_error("needs a display; run it through ./bench.sh startup");
    // Checked up front for a plain message. posix_spawn doesn't search PATH, so a bare name means
    // a file in the current folder.
    if (access(options.program.c_str(), X_OK) != 0)
      throw std::runtime_error("no program at " + options.program.string());

    // The time is dropped, but a failure here still ends the benchmark.
    for (int i = 0; i < kWarmupRuns; ++i) measureOnce(options.program);
    std::vector<double> times;
    for (int i = 0; i < options.runs; ++i) times.push_back(measureOnce(options.program));

    if (options.verbose) {
      std::fprintf(stderr, "first frame (ms):");
      for (double time : times) std::fprintf(stderr, " %.1f", time);
      std::fprintf(stderr, "\n");
    }
    hv::bench::printMetric("startup_first_frame_ms", hv::bench::median(times));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_startup: %s\n", error.what());
    return 1;
  }
}

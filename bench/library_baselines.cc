/*
 * Starts outside programs, waits for them under a time limit and times them with a steady clock.
 * Programs start through Child, whose destructor stops one that still runs, so an error thrown
 * halfway also ends the program. run() wraps a Child for programs that end by themselves, while
 * Mpd holds one for its own lifetime and sends it commands through run(). timeMpdUpdate uses two
 * Mpd objects in turn, and the first must be gone before the second starts, because both use the
 * same config, log and pid file names.
 */
#include "bench/library_baselines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hv::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Applies to one run() call, so each mpc command gets its own two minutes.
constexpr auto kProgramLimit = std::chrono::minutes(2);
constexpr auto kReadyLimit = std::chrono::seconds(10);
// ~Child can wait this long twice, once after each signal, so dropping a stuck program may take
// about 20 seconds.
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A file that cannot be opened gives an empty string, because the iterators of a failed stream are
// at their end at once. Error messages can therefore append a log that may not exist yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started program, stopped by its process id (SIGTERM, then SIGKILL) if it still runs
// when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const fs::path& output) {
    std::vector<char*> argv;
    // These pointers borrow the strings in `arguments`, which outlive the spawn call. The
    // const_cast only meets the signature, as posix_spawnp does not write to the strings.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added, so standard output already points at the file
    // here. Sharing one descriptor keeps both streams on one file offset, where two separate opens
    // would overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int status = posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
      // posix_spawnp returns its error number instead of setting errno, and systemError reads
      // errno.
      errno = status;
      throw systemError("cannot start " + arguments[0]);
    }
    // A descriptor that polls readable once the process ends: an exact end time, no polling.
    _ended = static_cast<int>(syscall(SYS_pidfd_open, _pid, 0));
  }
  ~Child() {
    // running() reaps a program that has already ended, so a signal goes only to a process id not
    // yet given back to the system.
    if (running()) {
      kill(_pid, SIGTERM);
      if (!waitFor(kStopLimit)) {
        kill(_pid, SIGKILL);
        waitFor(kStopLimit);
      }
    }
    if (_ended >= 0) close(_ended);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Whether the process ended within `limit`; reaps it when it did.
  bool waitFor(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (running()) {
      if (Clock::now() >= deadline) return false;
      // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop spin.
      // The lower bound of 1 covers a deadline that passes between the two clock reads, where a
      // negative timeout would block forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ended{_ended, POLLIN, 0};
      // Without a pidfd, or when poll fails, for example on a signal, the loop falls back to
      // checking once a millisecond.
      if (_ended < 0 || poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 1))) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  /// True when it ended with exit status 0.
  bool succeeded() const { return _status && WIFEXITED(*_status) && WEXITSTATUS(*_status) == 0; }
  /// Whether it still runs; reaps it when it has ended.
  bool running() {
    int status = 0;
    // A stored status ends the check early, so a reaped id is not waited for again. WNOHANG makes
    // waitpid return 0 while the program runs, and `_status` is then still empty, which gives
    // true.
    if (_status || waitpid(_pid, &status, WNOHANG) != _pid) return !_status;
    _status = status;
    if (_ended >= 0) close(_ended);
    _ended = -1;
    return false;
  }

 private:
  pid_t _pid = -1;
  int _ended = -1;
  // Empty until the program has been reaped; succeeded() is false until then, and also after an
  // end by signal.
  std::optional<int> _status;
};

// Runs a program to its end with its output in `output`; returns the seconds it took.
double run(const std::vector<std::string>& arguments, const fs::path& output) {
  const auto started = Clock::now();
  Child child(arguments, output);
  // The throw drops `child`, which stops the program that took too long.
  if (!child.waitFor(kProgramLimit))
    throw std::runtime_error(arguments[0] + " did not finish in time");
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!child.succeeded())
    throw std::runtime_error(arguments[0] + " failed: " + readFile(output).substr(0, 2000));
  return seconds;
}

int freeLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw systemError("socket");
  // The zeroed port asks the kernel to choose a free one, and getsockname then reads back which it
  // chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(socket);
  if (!bound) throw systemError("cannot find a free port");
  return ntohs(address.sin_port);
}

// Whether something greets like MPD ("OK MPD …") on the loopback port.
bool greets(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  char greeting[6] = {};
  bool ok = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) {
    pollfd readable{socket, POLLIN, 0};
    // A port that accepts but stays silent costs up to one second here. All six bytes must arrive
    // in one recv, so a shorter greeting counts as not ready and the caller tries again.
    ok = poll(&readable, 1, 1000) == 1 && recv(socket, greeting, sizeof greeting, 0) == 6 &&
         std::string(greeting, 6) == "OK MPD";
  }
  close(socket);
  return ok;
}

// A private mpd on a loopback port, its files in `folder`; stopped when dropped.
class Mpd {
 public:
  Mpd(const fs::path& music, const fs::path& database, const fs::path& folder)
      : _port(freeLoopbackPort()), _log(folder / "mpd.log") {
    fs::create_directories(folder / "playlists");
    const fs::path config = folder / "mpd.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before mpd starts and reads it.
    std::ofstream(config) << "music_directory \"" << music.string() << "\"\n"
                          << "db_file \"" << database.string() << "\"\n"
                          << "log_file \"" << _log.string()
                          << "\"\n"
                          // No line per added song: MPD at its fastest.
                          << "log_level \"warning\"\n"
                          << "pid_file \"" << (folder / "mpd.pid").string() << "\"\n"
                          << "playlist_directory \"" << (folder / "playlists").string() << "\"\n"
                          << "bind_to_address \"127.0.0.1\"\n"
                          << "port \"" << _port << "\"\n"
                          << "zeroconf_enabled \"no\"\n"
                          << "auto_update \"no\"\n"
                          << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
    // --no-daemon keeps mpd in the process that was spawned. If it went to the background, Child
    // would see its own process end and have no id to stop.
    _child.emplace(std::vector<std::string>{"mpd", "--no-daemon", config.string()},
                   folder / "mpd.out");
    const auto deadline = Clock::now() + kReadyLimit;
    // If this loop throws, ~Mpd does not run, but the finished member `_child` is still destroyed,
    // and that stops mpd.
    while (!greets(_port)) {
      if (!_child->running())
        throw std::runtime_error("mpd ended at start: " + readFile(folder / "mpd.out") +
                                 readFile(_log));
      if (Clock::now() >= deadline) throw std::runtime_error("mpd did not answer in time");
      std::this_thread::sleep_for(kRetryPause);
    }
  }

  /// Runs mpc against this mpd with `command`; returns the seconds it took.
  double mpc(const std::vector<std::string>& command, const fs::path& output) {
    std::vector<std::string> arguments = {"mpc", "-h", "127.0.0.1", "-p", std::to_string(_port)};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return run(arguments, output);
  }

 private:
  int _port;
  fs::path _log;
  // Optional because the config file has to be written before the program can start.
  std::optional<Child> _child;
};

}  // namespace

double timeMpdUpdate(const fs::path& music, const fs::path& workFolder) {
  // Deletes everything in `workFolder`, so it must hold nothing worth keeping, the music included.
  fs::remove_all(workFolder);
  fs::create_directories(workFolder / "empty");
  const fs::path output = workFolder / "mpc.out";
  const fs::path emptyDatabase = workFolder / "empty.db";
  {
    // A database of nothing, so the timed update starts from an empty one rather than
    // from mpd's own start-up scan of a missing database.
    Mpd mpd(workFolder / "empty", emptyDatabase, workFolder);
    // --wait holds mpc until the update is over, so the database can be expected once this
    // returns. The time is not used.
    mpd.mpc({"update", "--wait"}, output);
  }
  if (!fs::exists(emptyDatabase)) throw std::runtime_error("mpd wrote no empty database");
  const fs::path database = workFolder / "music.db";
  fs::copy_file(emptyDatabase, database);
  // Start-up is over when the constructor returns, so it stays out of the measured time; the start
  // of mpc itself is in it.
  Mpd mpd(music, database, workFolder);
  const double seconds = mpd.mpc({"update", "--wait"}, output);
  // Replaces the update's output in the same file, since each run truncates it.
  mpd.mpc({"stats"}, output);
  const std::string stats = readFile(output);
  // atol skips the blanks after the six characters of the label, so "Songs:   1200" gives 1200.
  // Without the label a "?" is printed and the time is still returned.
  const auto songs = stats.find("Songs:");
  std::fprintf(
      stderr, "mpd update: %.2f s, %s songs in its database\n", seconds,
      songs == std::string::npos ? "?" : std::to_string(std::atol(&stats[songs + 6])).c_str());
  return seconds;
}

std::string outputOf(const std::vector<std::string>& arguments, const fs::path& outputFile) {
  run(arguments, outputFile);
  return readFile(outputFile);
}

double timeFind(const fs::path& folder) {
  // printf gets a backslash and an n here, as C++ turns the doubled backslash into one, and find
  // itself makes the line break.
  return run({"find", folder.string(), "-type", "f", "-printf", "%s %T@\\n"}, "/dev/null");
}

}  // namespace hv::bench

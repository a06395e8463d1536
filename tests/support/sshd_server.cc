#include "tests/support/sshd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hv::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kUser = "harmovia-ssh";
// Root-owned: holds the test user's password, readable by root only, and serves as the
// user's home folder (the user may enter it but not change it).
constexpr const char* kStateFolder = "/var/lib/harmovia-ssh-test";

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, const std::string& text, fs::perms mode) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(file, mode);
}

void run(const std::string& program, const std::vector<std::string>& arguments,
         const std::vector<std::string>& environment = {}) {
  ChildProcess child(program, arguments, environment);
  const auto status = child.waitForExit(60s);
  if (status != 0)
    throw std::runtime_error(program + (status ? " failed with status " + std::to_string(*status)
                                               : std::string(" did not finish in time")));
}

std::string randomPassword() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string password;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 12; ++i) {
    const auto byte = static_cast<unsigned char>(random.get());
    password += kDigits[byte >> 4];
    password += kDigits[byte & 15];
  }
  return password;
}

void setPassword(const std::string& password) {
  // Through the environment, which only root can read, rather than the command line.
  run("/bin/sh", {"-c", R"(printf '%s:%s\n' "$HV_SSH_USER" "$HV_SSH_PASSWORD" | chpasswd)"},
      {std::string("HV_SSH_USER=") + kUser, "HV_SSH_PASSWORD=" + password,
       "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
}

// Makes the test user once per machine and gives its password. Several test programs may
// start at once, so the work happens under a lock.
std::string ensureTestUser() {
  static std::optional<std::string> known;
  if (known) return *known;
  fs::create_directories(kStateFolder);
  struct stat info {};
  if (stat(kStateFolder, &info) != 0 || info.st_uid != 0)
    throw std::runtime_error(std::string(kStateFolder) + " is not owned by root");
  chmod(kStateFolder, 0755);
  const fs::path lockFile = fs::path(kStateFolder) / "lock";
  const int lock = open(lockFile.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0)
    throw std::runtime_error("cannot lock " + lockFile.string());
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};

  const fs::path passwordFile = fs::path(kStateFolder) / "password";
  const bool created = getpwnam(kUser) == nullptr;
  if (created)
    run("/usr/sbin/useradd", {"--system", "-M", "-d", kStateFolder, "-s", "/bin/sh", kUser});
  std::string password = created ? std::string() : readText(passwordFile);
  if (password.empty()) {
    password = randomPassword();
    setPassword(password);
    writeText(passwordFile, password, fs::perms::owner_read | fs::perms::owner_write);
  }
  known = password;
  return password;
}

// A socket bound to a loopback address and `port` (0: any free one), or -1.
int boundLoopback(bool ipv6, int port) {
  const int probe = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return -1;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(static_cast<uint16_t>(port));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(static_cast<uint16_t>(port));
  const bool bound = ipv6 ? bind(probe, reinterpret_cast<sockaddr*>(&v6), sizeof v6) == 0
                          : bind(probe, reinterpret_cast<sockaddr*>(&v4), sizeof v4) == 0;
  if (bound) return probe;
  close(probe);
  return -1;
}

// A port free on 127.0.0.1, and on ::1 too when `ipv6`.
int freeLoopbackPort(bool ipv6) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int first = boundLoopback(false, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const bool named =
        first >= 0 && getsockname(first, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    const int port = named ? ntohs(address.sin_port) : 0;
    const int second = named && ipv6 ? boundLoopback(true, port) : -1;
    if (first >= 0) close(first);
    if (second >= 0) close(second);
    if (named && (!ipv6 || second >= 0)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

bool hasIpv6Loopback() {
  const int probe = boundLoopback(true, 0);
  if (probe < 0) return false;
  close(probe);
  return true;
}

// The parent and state of every process, read from /proc.
struct ProcessInfo {
  pid_t parent;
  char state;
};

// A file of /proc, or nothing when its process is gone meanwhile.
std::string readProcessFile(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  close(fd);
  return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
}

std::map<pid_t, ProcessInfo> processTable() {
  std::map<pid_t, ProcessInfo> table;
  std::error_code error;
  // Processes come and go while the folder is read; the count bounds the walk.
  for (fs::directory_iterator entries("/proc", error), end; !error && entries != end;
       entries.increment(error)) {
    const auto& entry = *entries;
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readProcessFile(entry.path() / "stat");
    // The command name in parentheses may hold spaces; the fields follow the last ")".
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(stat.substr(nameEnd + 1));
    char state = '?';
    pid_t parent = 0;
    fields >> state >> parent;
    table[static_cast<pid_t>(std::stol(name))] = {parent, state};
  }
  return table;
}

bool isGone(pid_t pid) {
  const auto table = processTable();
  const auto found = table.find(pid);
  return found == table.end() || found->second.state == 'Z';
}

void signalAll(const std::vector<pid_t>& pids, int signal) {
  for (pid_t pid : pids) kill(pid, signal);
}

void waitUntilGone(const std::vector<pid_t>& pids) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (pid_t pid : pids) {
    while (!isGone(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (!isGone(pid)) kill(pid, SIGKILL);
  }
}

}  // namespace

std::optional<std::string> SshdServer::unavailableReason() {
  if (geteuid() != 0)
    return "the SSH tests need root: they run a private sshd that logs a test user in";
  if (access(kSshd, X_OK) != 0 || access(kSftpServer, X_OK) != 0)
    return "OpenSSH's server (openssh-server) is not installed";
  return std::nullopt;
}

SshdServer::SshdServer() {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  _user = kUser;
  _password = ensureTestUser();
  _ipv6 = hasIpv6Loopback();
  char pattern[] = "/tmp/harmovia-sshd.XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  _folder = pattern;
  // The test user reads the authorised keys and the served files.
  fs::permissions(_folder, fs::perms(0755));
  _files = _folder / "files";
  fs::create_directory(_files);
  fs::permissions(_files, fs::perms(0755));
  writeText(_folder / "authorized_keys", "", fs::perms(0644));
  // The server's privilege-separation folder; it refuses to start without it.
  fs::create_directories("/run/sshd");
  makeHostKey();
  start();
}

SshdServer::~SshdServer() {
  try {
    stop();
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove_all(_folder, ignored);
}

std::string SshdServer::hostKeyType() const {
  const std::string line = readText(_folder / "host_ed25519.pub");
  return line.substr(0, line.find(' '));
}

std::string SshdServer::hostKeyBase64() const {
  std::istringstream line(readText(_folder / "host_ed25519.pub"));
  std::string type, blob;
  line >> type >> blob;
  return blob;
}

std::string SshdServer::log() const {
  return readText(_folder / "sshd.log");
}

std::string SshdServer::makeKey(KeyKind kind, const std::string& passphrase, bool authorised) {
  const fs::path key = _folder / ("user_key_" + std::to_string(++_keyCount));
  std::vector<std::string> arguments{"-q", "-N", passphrase, "-C", "", "-f", key.string()};
  switch (kind) {
    case KeyKind::ed25519:
      arguments.insert(arguments.end(), {"-t", "ed25519"});
      break;
    case KeyKind::ecdsaPem:
      arguments.insert(arguments.end(), {"-t", "ecdsa", "-m", "PEM"});
      break;
    case KeyKind::rsaPem:
      arguments.insert(arguments.end(), {"-t", "rsa", "-b", "2048", "-m", "PEM"});
      break;
  }
  run(kSshKeygen, arguments);
  if (authorised)
    std::ofstream(_folder / "authorized_keys", std::ios::app) << readText(key.string() + ".pub");
  return readText(key);
}

void SshdServer::writeConfig() const {
  std::ostringstream config;
  config << "ListenAddress 127.0.0.1:" << _port << "\n";
  if (_ipv6) config << "ListenAddress [::1]:" << _port << "\n";
  config << "HostKey " << (_folder / "host_ed25519").string() << "\n"
         << "PidFile none\n"
         << "UsePAM no\n"
         << "PasswordAuthentication yes\n"
         << "PubkeyAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "PermitRootLogin no\n"
         << "AllowUsers " << kUser << "\n"
         << "AuthorizedKeysFile " << (_folder / "authorized_keys").string()
         << "\n"
         // The temporary folder lies in /tmp, which any user may write to.
         << "StrictModes no\n"
         << "UseDNS no\n"
         << "PrintMotd no\n"
         << "X11Forwarding no\n"
         << "AllowTcpForwarding no\n"
         << "Subsystem sftp " << kSftpServer << " -d " << _files.string() << "\n";
  writeText(_folder / "sshd_config", config.str(), fs::perms(0644));
}

void SshdServer::makeHostKey() const {
  const fs::path key = _folder / "host_ed25519";
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  run(kSshKeygen, {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key.string()});
}

void SshdServer::start() {
  const bool portFixed = _port != 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!portFixed) _port = freeLoopbackPort(_ipv6);
    writeConfig();
    const fs::path log = _folder / "sshd.log";
    fs::remove(log);
    std::vector<std::string> arguments{"-D", "-E", log.string(), "-f",
                                       (_folder / "sshd_config").string()};
    arguments.insert(arguments.begin(), kSshd);
    // Should the test program die without cleaning up, the server goes with it.
    if (access(kSetpriv, X_OK) == 0)
      arguments.insert(arguments.begin(), {kSetpriv, "--pdeathsig", "TERM", "--"});
    // The server and the processes it starts for connections must not hold the test's own
    // standard input and error: a test runner waits for those to close.
    arguments.insert(arguments.begin(), {"-c", R"(exec "$@" </dev/null 2>/dev/null)", "sh"});
    _server = std::make_unique<ChildProcess>("/bin/sh", arguments);
    // The server says so once it listens; a probing connection would leave a process
    // behind to serve it.
    const std::string port = " port " + std::to_string(_port) + ".";
    for (int wait = 0; wait < 500; ++wait) {
      const std::string text = readText(log);
      const bool v4 = text.find("Server listening on 127.0.0.1" + port) != std::string::npos;
      const bool v6 = !_ipv6 || text.find("Server listening on ::1" + port) != std::string::npos;
      if (v4 && v6) return;
      // With one address taken by another program the server serves the other alone;
      // it starts again on another port.
      if (text.find("Bind to port") != std::string::npos) break;
      if (_server->waitForExit(0ms)) break;
      std::this_thread::sleep_for(10ms);
    }
    _server.reset();
    // Another program may have taken the port in the meantime; a fixed port may still be
    // held by connections of the previous run closing down.
    if (attempt == 4) throw std::runtime_error("sshd did not start: " + readText(log));
    std::this_thread::sleep_for(100ms);
  }
}

void SshdServer::stop() {
  const auto serving = connectionProcesses();
  signalAll(serving, SIGCONT);
  signalAll(serving, SIGTERM);
  _frozen.clear();
  _server.reset();
  waitUntilGone(serving);
}

std::vector<pid_t> SshdServer::connectionProcesses() const {
  std::vector<pid_t> found;
  if (!_server) return found;
  const auto table = processTable();
  std::vector<pid_t> parents{_server->pid()};
  // Breadth first; a process table has no cycles, and the count bounds the walk anyway.
  for (size_t next = 0; next < parents.size() && next < table.size(); ++next) {
    for (const auto& [pid, info] : table) {
      if (info.parent == parents[next] && info.state != 'Z') {
        parents.push_back(pid);
        found.push_back(pid);
      }
    }
  }
  return found;
}

void SshdServer::freeze() {
  _frozen = connectionProcesses();
  signalAll(_frozen, SIGSTOP);
}

void SshdServer::thaw() {
  signalAll(_frozen, SIGCONT);
  _frozen.clear();
}

void SshdServer::dropConnections() {
  const auto serving = connectionProcesses();
  signalAll(serving, SIGCONT);
  signalAll(serving, SIGTERM);
  _frozen.clear();
  waitUntilGone(serving);
}

void SshdServer::restart(bool newHostKey) {
  stop();
  if (newHostKey) makeHostKey();
  start();
}

}  // namespace hv::test

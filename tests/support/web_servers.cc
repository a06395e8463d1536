/*
 * Starts web servers as child processes on loopback ports and keeps each constructor from
 * returning until the server answers HTTP. A station and a listing take the same path: check that
 * the programs exist, open a private folder to the unprivileged user, pick a port, write a
 * configuration, start the server and poll it. The station then starts an encoder that feeds the
 * server, so that server has to be up first. The two differ in how root is given up: Icecast is
 * started through setpriv, while Apache and lighttpd get the user's name in their configuration.
 */
#include "tests/support/web_servers.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUnprivileged = "nobody";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kIcecast = "/usr/bin/icecast2";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kApacheModules = "/usr/lib/apache2/modules";
constexpr const char* kLighttpd = "/usr/sbin/lighttpd";
constexpr const char* kPassword = "loopback";

bool runsAsRoot() {
  return geteuid() == 0;
}

// `command` as the unprivileged user when this test runs as root (in place: its pid is the
// server's own, so stopping it reaches the server).
std::unique_ptr<ChildProcess> started(std::vector<std::string> command) {
  if (!runsAsRoot()) {
    const std::string program = command.front();
    command.erase(command.begin());
    return std::make_unique<ChildProcess>(program, command, std::vector<std::string>{},
                                          ChildProcess::Lines::outputAndErrors);
  }
  // setpriv takes everything after "--" as the command, so the server's own options are not read
  // as setpriv's: {icecast2, -c, FILE} becomes setpriv --reuid nobody --regid nogroup
  // --clear-groups -- icecast2 -c FILE. Clearing the groups drops root's supplementary ones as
  // well.
  std::vector<std::string> arguments{"--reuid", kUnprivileged,    "--regid",
                                     "nogroup", "--clear-groups", "--"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return std::make_unique<ChildProcess>(kSetpriv, arguments, std::vector<std::string>{},
                                        ChildProcess::Lines::outputAndErrors);
}

// A folder the unprivileged server may read and write.
void openToServer(const fs::path& folder) {
  // mkdtemp makes the folder for its owner alone; without this the unprivileged server could
  // neither read its configuration nor write its logs.
  fs::permissions(folder, fs::perms::all);
}

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The probe is closed before the number is returned, so that the server can bind the
// port itself.
int freePort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool named = probe >= 0 &&
                     bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (probe >= 0) close(probe);
  if (!named) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

// The status line and headers of a GET on loopback, or none when nothing answers within a
// second.
std::optional<std::string> headersOf(int port, const std::string& target,
                                     const std::string& extra = {}) {
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return std::nullopt;
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::optional<std::string> answer;
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // `extra` must be whole header lines, each ending in CRLF, because the blank line that ends
    // the request follows it directly.
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send; otherwise SIGPIPE
    // would end the test process.
    if (send(connection, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      std::string read;
      char chunk[4096];
      // Reading stops at the blank line after the headers, since the body of a live stream has no
      // end. The 64 rounds cap it at 64 × 4096 = 262144 bytes.
      for (int i = 0; i < 64 && read.find("\r\n\r\n") == std::string::npos; ++i) {
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        read.append(chunk, std::size_t(got));
      }
      if (!read.empty()) answer = read.substr(0, read.find("\r\n\r\n"));
    }
  }
  close(connection);
  return answer;
}

// Asks until `done` holds of the answer, for at most about ten seconds.
bool answersWithin(int port, const std::string& target, bool (*done)(const std::string&)) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const auto answer = headersOf(port, target); answer && done(*answer)) return true;
    // A refused connection fails at once, so without the pause all attempts could be used up
    // before the server has opened its port.
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Even an error status shows that the server is up, which is enough to wait for at the start.
bool anyAnswer(const std::string&) {
  return true;
}
// The spaces pick out the status code, as in "HTTP/1.0 200 OK"; a header ending in 200 has no
// space after it.
bool okAnswer(const std::string& answer) {
  return answer.find(" 200 ") != std::string::npos;
}

void writeText(const fs::path& file, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // a server can be started on it.
  std::ofstream(file) << text;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

// With no reserved characters allowed and UTF-8 not allowed either, "A & B" becomes "A%20%26%20B",
// so a title cannot add parameters to the query.
std::string percentEncoded(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> encoded(
      g_uri_escape_string(text.c_str(), nullptr, FALSE), g_free);
  return encoded.get();
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  std::unique_ptr<char, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size()), g_free);
  return "Authorization: Basic " + std::string(encoded.get()) + "\r\n";
}

}  // namespace

std::optional<std::string> IcecastStation::unavailableReason() {
  if (access(kIcecast, X_OK) != 0) return "Icecast (icecast2) is not installed";
  if (access(kFfmpeg, X_OK) != 0) return "ffmpeg is not installed";
  if (runsAsRoot() && (getpwnam(kUnprivileged) == nullptr || access(kSetpriv, X_OK) != 0))
    return "no unprivileged user to run Icecast as";
  return std::nullopt;
}

// If a step throws, the destructor body does not run, but the members already built are destroyed
// in reverse order: source, server, then folder.
IcecastStation::IcecastStation(const std::string& name, const std::string& genre) {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  openToServer(_folder.path());
  _port = freePort();
  const fs::path config = _folder.path() / "icecast.xml";
  // Logs go to the opened folder and are removed with it. The burst of 16000 bytes is one second
  // of sound at 128 kbit/s, 128000 / 8 bytes.
  writeText(config,
            "<icecast>\n"
            "  <limits><sources>1</sources><burst-size>16000</burst-size></limits>\n"
            "  <authentication><source-password>" +
                std::string(kPassword) +
                "</source-password><admin-user>admin</admin-user><admin-password>" + kPassword +
                "</admin-password></authentication>\n"
                "  <hostname>127.0.0.1</hostname><location>loopback</location>"
                "<admin>nobody@localhost</admin>\n"
                "  <listen-socket><port>" +
                std::to_string(_port) +
                "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
                "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" +
                _folder.path().string() +
                "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
                "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
                "<loglevel>1</loglevel></logging>\n"
                "</icecast>\n");
  _server = started({kIcecast, "-c", config.string()});
  if (!answersWithin(_port, "/", anyAnswer)) throw std::runtime_error("Icecast did not start");
  // ffmpeg runs as the test's own user. The sine input has no end, and -re reads it at its natural
  // speed, so the station gets sound in real time instead of as fast as it can be encoded.
  _source = std::make_unique<ChildProcess>(
      kFfmpeg,
      std::vector<std::string>{"-hide_banner",
                               "-nostdin",
                               "-loglevel",
                               "error",
                               "-re",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:sample_rate=44100",
                               "-c:a",
                               "libmp3lame",
                               "-b:a",
                               "128k",
                               "-f",
                               "mp3",
                               "-content_type",
                               "audio/mpeg",
                               "-ice_name",
                               name,
                               "-ice_genre",
                               genre,
                               "icecast://source:" + std::string(kPassword) +
                                   "@127.0.0.1:" + std::to_string(_port) + "/stream.mp3"},
      std::vector<std::string>{}, ChildProcess::Lines::outputAndErrors);
  // The mount answers 200 only once the source feeds it, so just any answer would not do here.
  if (!answersWithin(_port, "/stream.mp3", okAnswer))
    throw std::runtime_error("the station's source did not connect");
}

// The folder is the first member and so the last destroyed: it outlives both programs that are
// stopped here.
IcecastStation::~IcecastStation() {
  // The source goes first, so Icecast is not left waiting for it.
  _source.reset();
  _server.reset();
}

std::string IcecastStation::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(_port) + path;
}

// Uses the admin account from the configuration. Any status other than 200 throws, and so does no
// answer within the time limits.
void IcecastStation::setTitle(const std::string& title) {
  const auto answer = headersOf(
      _port, "/admin/metadata?mount=/stream.mp3&mode=updinfo&song=" + percentEncoded(title),
      basicAuthorization("admin", kPassword));
  if (!answer || !okAnswer(*answer)) throw std::runtime_error("Icecast refused the title");
}

std::optional<std::string> ListingServer::unavailableReason(Kind kind) {
  if (kind == Kind::apache && access(kApache, X_OK) != 0)
    return "Apache (apache2) is not installed";
  if (kind == Kind::lighttpd && access(kLighttpd, X_OK) != 0) return "lighttpd is not installed";
  if (runsAsRoot() && getpwnam(kUnprivileged) == nullptr) return "no unprivileged user";
  return std::nullopt;
}

// Opens the path to `root` first: for /tmp/a/music it adds rights to music and a, then stops at
// /tmp; a root elsewhere is opened up to, but not including, "/". The rights are added to the
// existing ones and stay after the server is gone.
ListingServer::ListingServer(Kind kind, const fs::path& root) {
  if (auto reason = unavailableReason(kind)) throw std::runtime_error(*reason);
  openToServer(_folder.path());
  // The served tree is read by the unprivileged user, up from the folder it lies in.
  for (fs::path folder = root; folder.has_relative_path() && folder != fs::temp_directory_path();
       folder = folder.parent_path())
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    fs::permissions(entry.path(),
                    entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                         : fs::perms::others_read,
                    fs::perm_options::add);
  _port = freePort();
  const std::string port = std::to_string(_port);
  const std::string folder = _folder.path().string();
  // Both servers drop root for the unprivileged user themselves once the port is open.
  const std::string user = runsAsRoot() ? kUnprivileged : "";
  const fs::path config = _folder.path() / "server.conf";
  if (kind == Kind::apache) {
    const std::string modules = kApacheModules;
    // The pid, mutex and log files go to the private folder, so they do not touch those of an
    // installed Apache.
    std::string text = "ServerRoot " + folder + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + port +
                       "\nPidFile " + folder + "/apache.pid\nMutex file:" + folder +
                       " default\nErrorLog " + folder + "/error.log\n";
    for (const char* module : {"mpm_event", "authz_core", "dir", "autoindex", "mime"})
      text +=
          "LoadModule " + std::string(module) + "_module " + modules + "/mod_" + module + ".so\n";
    text += "TypesConfig /etc/mime.types\nDocumentRoot " + root.string() + "\n<Directory " +
            root.string() + ">\n  Options +Indexes\n  Require all granted\n</Directory>\n";
    // Only a server started as root can change user, so these lines are left out otherwise.
    if (!user.empty()) text += "User " + user + "\nGroup nogroup\n";
    writeText(config, text);
    // FOREGROUND keeps Apache from detaching, so the child process started here stays the main
    // server process and stopping it reaches the server.
    _server = std::make_unique<ChildProcess>(
        kApache, std::vector<std::string>{"-D", "FOREGROUND", "-f", config.string()},
        std::vector<std::string>{}, ChildProcess::Lines::outputAndErrors);
  } else {
    std::string text = "server.document-root = \"" + root.string() + "\"\nserver.port = " + port +
                       "\nserver.bind = \"127.0.0.1\"\nserver.modules = ( \"mod_dirlisting\" )\n"
                       "dir-listing.activate = \"enable\"\n"
                       "mimetype.assign = ( \".mp3\" => \"audio/mpeg\" )\n";
    if (!user.empty())
      text += "server.username = \"" + user + "\"\nserver.groupname = \"nogroup\"\n";
    writeText(config, text);
    _server = std::make_unique<ChildProcess>(
        kLighttpd, std::vector<std::string>{"-D", "-f", config.string()},
        std::vector<std::string>{}, ChildProcess::Lines::outputAndErrors);
  }
  if (!answersWithin(_port, "/", anyAnswer))
    throw std::runtime_error("the web server did not start");
}

ListingServer::~ListingServer() = default;

std::string ListingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(_port) + path;
}

}  // namespace hv::test

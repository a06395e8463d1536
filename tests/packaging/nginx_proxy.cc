/*
 * Makes a throwaway certificate authority with the openssl command and runs nginx on the
 * documented example site with the certificate it signed. A TestAuthority has to exist first,
 * because NginxProxy writes the paths of its certificate and key into the site file. The proxy's
 * constructor swaps the example's addresses and paths for local ones, writes the configuration,
 * starts nginx and returns once its port accepts a connection. A failed command, a changed example
 * or an nginx that does not come up raises `std::runtime_error`.
 */
#include "tests/packaging/nginx_proxy.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void runOrThrow(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  // The pointers borrow the words' own buffers, which outlive this synchronous call.
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, nullptr, &errors, &status, &error);
  // A command that could not be started has only the GError's text; one that ran has its standard
  // error.
  const std::string said = errors ? errors : (error ? error->message : "");
  g_free(errors);
  if (error) g_error_free(error);
  // `status` is a raw wait status, not an exit code, and means something only if the command ran.
  if (!ran || !g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error(command.front() + " failed: " + said);
}

// A file that cannot be opened reads as empty, so a missing example fails at the first
// `replaceOnce`.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replaceOnce(std::string& text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("the example lacks " + what);
  text.replace(at, what.size(), with);
}

// A port nobody listens on right now; nginx takes it a moment later.
int freePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the kernel pick a free one; `getsockname` then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(socket);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected =
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

TestAuthority::TestAuthority(const fs::path& folder)
    : authority(folder / "authority.pem"),
      certificate(folder / "relay.pem"),
      key(folder / "relay.key") {
  const std::string authorityKey = (folder / "authority.key").string();
  const std::string request = (folder / "relay.csr").string();
  const std::string extensions = (folder / "relay.ext").string();
  // Clients match an IP address against the subjectAltName, not the common name.
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  // `-nodes` leaves the key unencrypted, so nothing asks for a passphrase.
  runOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
              "-nodes", "-keyout", authorityKey, "-out", authority.string(), "-days", "2", "-subj",
              "/CN=Harmovia test authority"});
  runOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", key.string(), "-out", request, "-subj", "/CN=127.0.0.1"});
  runOrThrow({"openssl", "x509", "-req", "-in", request, "-CA", authority.string(), "-CAkey",
              authorityKey, "-CAcreateserial", "-out", certificate.string(), "-days", "2",
              "-extfile", extensions});
}

NginxProxy::NginxProxy(const fs::path& folder, const TestAuthority& tls, int relayPort) {
  // The example as a reader copies it, with only its addresses and files made local.
  std::string site = readText(fs::path(HV_SOURCE_DIR) / "docs/relay-nginx.conf");
  _port = freePort();
  replaceOnce(site, "listen 443 ssl http2;",
              "listen 127.0.0.1:" + std::to_string(_port) + " ssl http2;");
  // Without this, nginx would also try to take port 443 on every IPv6 address.
  replaceOnce(site, "listen [::]:443 ssl http2;", "");
  replaceOnce(site, "/etc/letsencrypt/live/relay.example.org/fullchain.pem",
              tls.certificate.string());
  replaceOnce(site, "/etc/letsencrypt/live/relay.example.org/privkey.pem", tls.key.string());
  replaceOnce(site, "http://127.0.0.1:8790", "http://127.0.0.1:" + std::to_string(relayPort));
  // The temporary stream closes at the end of the statement, so the file is complete before nginx
  // reads it.
  std::ofstream(folder / "site.conf") << site;
  // One process that stays in the foreground, everything it writes in the folder.
  const std::string f = folder.string();
  std::ofstream(folder / "nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << f << "/nginx.pid;\nerror_log " << f << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << f << "/body;\n  proxy_temp_path " << f << "/proxy;\n"
      << "  fastcgi_temp_path " << f << "/fastcgi;\n  uwsgi_temp_path " << f << "/uwsgi;\n"
      << "  scgi_temp_path " << f << "/scgi;\n"
      << "  include " << f << "/site.conf;\n}\n";
  // `-e` names the log before the configuration is read, so early errors land in it too.
  _process = std::make_unique<ChildProcess>(
      "/usr/sbin/nginx",
      std::vector<std::string>{"-p", f, "-c", f + "/nginx.conf", "-e", f + "/error.log"});
  // Up to 100 probes, 50 ms apart: about 5 s, cut short if nginx exits.
  for (int attempt = 0; attempt < 100 && !accepts(_port); ++attempt) {
    if (_process->waitForExit(0ms))
      throw std::runtime_error("nginx did not start: " + readText(folder / "error.log"));
    std::this_thread::sleep_for(50ms);
  }
  // The loop also ends when its attempts run out; this last probe tells the two cases apart.
  if (!accepts(_port)) throw std::runtime_error("nginx does not listen");
}

}  // namespace hv::test

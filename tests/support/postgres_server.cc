#include "tests/support/postgres_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "postgres";
// Runs a program as another user in place (no watching parent), so its process id is the
// server's own and a signal reaches it directly.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

std::vector<std::string> asPostgres(std::vector<std::string> command) {
  std::vector<std::string> arguments{"--reuid", kUser, "--regid", kUser, "--init-groups", "--"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

std::optional<fs::path> binFolder() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored))
    if (fs::exists(entry.path() / "bin/postgres")) return entry.path() / "bin";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PostgresServer::unavailableReason() {
  if (geteuid() != 0) return "the PostgreSQL tests need root to run the server as postgres";
  if (getpwnam(kUser) == nullptr) return "there is no postgres user";
  if (!binFolder()) return "PostgreSQL (postgresql) is not installed";
  if (access(kSetpriv, X_OK) != 0) return "setpriv (util-linux) is missing";
  return std::nullopt;
}

PostgresServer::PostgresServer() {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  // A start that fails half-way still stops what it started and removes its folder.
  try {
    start();
  } catch (...) {
    shutDown();
    throw;
  }
}

void PostgresServer::start() {
  const fs::path bin = *binFolder();
  char pattern[] = "/tmp/harmovia-pg.XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  _folder = pattern;
  const passwd* user = getpwnam(kUser);
  if (chown(_folder.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("cannot hand the folder to postgres");

  const std::string data = (_folder / "data").string();
  ChildProcess initdb(kSetpriv, asPostgres({(bin / "initdb").string(), "-D", data, "-U", "relay",
                                            "-A", "trust", "--no-sync", "-E", "UTF8"}));
  if (initdb.waitForExit(60s) != 0) throw std::runtime_error("initdb failed");
  run();
}

void PostgresServer::run() {
  const fs::path bin = *binFolder();
  const std::string data = (_folder / "data").string();
  _server = std::make_unique<ChildProcess>(
      kSetpriv,
      asPostgres({(bin / "postgres").string(), "-D", data, "-k", _folder.string(), "-h", "", "-c",
                  "fsync=off", "-c", "logging_collector=off", "-c", "log_min_messages=warning"}));
  const fs::path socket = _folder / ".s.PGSQL.5432";
  for (int i = 0; i < 300 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  if (!fs::exists(socket)) throw std::runtime_error("postgres did not start");
  // The socket appears a moment before connections are taken; while the server starts up
  // pg_isready answers at once that it refuses them.
  for (int attempt = 0;; ++attempt) {
    ChildProcess ready((bin / "pg_isready").string(),
                       {"-q", "-h", _folder.string(), "-U", "relay", "-t", "5"});
    if (ready.waitForExit(10s) == 0) break;
    if (attempt == 100) throw std::runtime_error("postgres does not take connections");
    std::this_thread::sleep_for(50ms);
  }
}

PostgresServer::~PostgresServer() {
  shutDown();
}

void PostgresServer::stop() {
  // A fast shutdown: open sessions are ended rather than waited for.
  if (!_server) return;
  kill(_server->pid(), SIGINT);
  _server->waitForExit(20s);
  _server.reset();
}

void PostgresServer::restart() {
  if (!_server) run();
}

void PostgresServer::shutDown() {
  stop();
  std::error_code ignored;
  if (!_folder.empty()) fs::remove_all(_folder, ignored);
}

std::string PostgresServer::uri() const {
  return "postgresql:///postgres?host=" + _folder.string() + "&user=relay";
}

}  // namespace hv::test

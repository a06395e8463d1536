// harmovia-relay: the relay service of the computer link.
//
//   harmovia-relay --listen 127.0.0.1:8790 --db sqlite:/var/lib/harmovia-relay/relay.db
//                  [--base-path /harmovia/api] [--request-limit SECONDS] [--idle-limit SECONDS]
//                  [--connections N]
//                  [--turn turn:HOST:PORT?transport=udp … --turn-secret-file FILE
//                   --turn-lifetime SECONDS]
//   harmovia-relay --listen 127.0.0.1:8790 --db postgresql://…   (several processes, one state)
#include <glib-unix.h>
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/diagnostic.h"
#include "app/async/glib_scheduler.h"
#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "server/relay/pq_database.h"
#include "server/relay/relay_server.h"
#include "server/relay/relay_service.h"
#include "server/relay/sqlite_database.h"
#include "server/relay/turn_credentials.h"

namespace {

using namespace hv::relay;

// The host, port and base path are repeated by hand in the help text, so a change here needs one
// there. An empty db makes parse fail.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8790;
  std::string db;
  std::string basePath = "/harmovia/api";
  std::vector<std::string> turn;
  std::string turnSecretFile;
  std::int64_t turnLifetime = TurnCredentials::kDefaultLifetime;
  hv::http::HttpLimits limits;
};

constexpr const char* kUsage =
    "usage: harmovia-relay --listen HOST:PORT --db sqlite:PATH|postgresql://… "
    "[--base-path /harmovia/api] [--request-limit SECONDS] [--idle-limit SECONDS] "
    "[--connections N] [--turn URI … --turn-secret-file FILE [--turn-lifetime SECONDS]]\n";

// Exit code 2 marks a bad command line, 1 a failure after it was read.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// --help and --version, alone on the command line; true when one was answered.
bool answeredAlone(int argc, char** argv) {
  // argc counts the program's name, so 2 is one option; another lone word falls through to parse,
  // which refuses it for want of a value.
  if (argc != 2) return false;
  const std::string_view option = argv[1];
  if (option == "--version") {
    std::cout << "harmovia-relay " << HV_VERSION << "\n";
  } else if (option == "--help") {
    std::cout << kUsage
              << "The relay of the Harmovia computer link, in plain HTTP behind a TLS proxy.\n"
                 "  --listen HOST:PORT   the address to listen on (127.0.0.1:8790)\n"
                 "  --db sqlite:PATH     one process on an SQLite file\n"
                 "  --db postgresql://…  several processes sharing one PostgreSQL database\n"
                 "  --base-path PATH     where the API is served (/harmovia/api)\n"
                 "  --request-limit SECONDS  longest time for one request's headers and body (20)\n"
                 "  --idle-limit SECONDS  longest time a kept-alive connection may idle (60)\n"
                 "  --connections N      connections served at once (16384)\n"
                 "  --turn URI …         TURN servers handed to paired callers, with\n"
                 "  --turn-secret-file FILE  the secret they share with the TURN server\n"
                 "  --turn-lifetime SECONDS  how long credentials last (43200)\n"
                 "  --help, --version    show this text, the version\n";
  } else {
    return false;
  }
  return true;
}

// Reads name and value in pairs; false means the usage text. A name left without its value ends
// the loop unread and is caught by the odd-argc test at the end: --db x --turn makes argc 4, one
// pair is read, and the result is false. A repeated option replaces the earlier value, but --turn
// adds to its list.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--listen") {
      // The last colon splits, so an IPv6 host keeps its own: [::1]:8790 gives [::1] and 8790, and
      // the brackets then come off, as inet_pton takes ::1 without them.
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) return false;
      options.host = value.substr(0, colon);
      if (options.host.size() > 2 && options.host.front() == '[')
        options.host = options.host.substr(1, options.host.size() - 2);
      try {
        options.port = std::stoi(value.substr(colon + 1));
      } catch (const std::exception&) {
        return false;
      }
    } else if (name == "--db") {
      options.db = value;
    } else if (name == "--base-path") {
      options.basePath = value;
    } else if (name == "--turn") {
      options.turn.push_back(value);
    } else if (name == "--turn-secret-file") {
      options.turnSecretFile = value;
    } else if (name == "--turn-lifetime") {
      try {
        options.turnLifetime = std::stoll(value);
      } catch (const std::exception&) {
        return false;
      }
    } else if (name == "--request-limit" || name == "--idle-limit" || name == "--connections") {
      char* end = nullptr;
      // Fractions are taken, so 0.5 seconds become 500 ms. Trailing text is refused through end,
      // an empty value reads as 0 and fails the test, NaN fails it too since it is written as a
      // negation, and the bound of 1e7 keeps the product with 1000 well within long long.
      const double number = std::strtod(value.c_str(), &end);
      if (*end || !(number > 0) || number > 1e7) return false;
      const auto limit = std::chrono::milliseconds(static_cast<long long>(number * 1000));
      if (name == "--request-limit") options.limits.request = limit;
      if (name == "--idle-limit") options.limits.idle = limit;
      if (name == "--connections") options.limits.connections = static_cast<std::size_t>(number);
    } else {
      return false;
    }
  }
  // TURN servers and the secret file come together or not at all; one without the other is a usage
  // error.
  return argc % 2 == 1 && !options.db.empty() &&
         options.turn.empty() == options.turnSecretFile.empty();
}

std::unique_ptr<Database> openDatabase(const std::string& address) {
  // Cuts the 7 characters of the prefix: sqlite:/a/b.db opens /a/b.db, while a PostgreSQL address
  // is passed whole.
  if (address.starts_with("sqlite:")) return std::make_unique<SqliteDatabase>(address.substr(7));
  if (address.starts_with("postgresql://") || address.starts_with("postgres://"))
    return std::make_unique<PqDatabase>(address);
  throw DatabaseError("--db takes sqlite:PATH or postgresql://…");
}

// Every connection takes a descriptor: take all the room the system allows (systemd's
// LimitNOFILE sets how much that is).
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Runs as a loop source, not inside the signal handler, so calling GLib is allowed; main then
// returns from g_main_loop_run and its objects are destroyed in order.
gboolean onSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (answeredAlone(argc, argv)) return 0;
  Options options;
  if (!parse(argc, argv, options)) return usage();
  // Comes before the server is made, because HttpServer works out its connection cap from the soft
  // limit when constructed.
  raiseDescriptorLimit();
  try {
    hv::GLibScheduler scheduler;
    const hv::SchedulerScope scope(scheduler);
    const hv::platform::SodiumCrypto crypto;
    // The store, the service and the server are each built on the object before, so their order
    // matters: destruction runs backwards and ends the server before the service, store and
    // database.
    auto database = openDatabase(options.db);
    RelayStore store(*database);
    RelayService service(store, crypto, [] {
      const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
      return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
    });
    if (!options.turn.empty())
      service.offerTurn(TurnCredentials::fromSecretFile(options.turn, options.turnSecretFile,
                                                        options.turnLifetime));
    RelayServer server(service, options.basePath, hv::printDiagnostic, options.limits);
    server.listen(options.host, options.port);
    hv::printDiagnostic("harmovia-relay listening on " + options.host + ":" +
                        std::to_string(server.port()) + options.basePath);
    const hv::platform::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    // Signals are the loop's own sources: the scheduler has no notion of them.
    g_unix_signal_add(SIGTERM, onSignal, loop.get());
    g_unix_signal_add(SIGINT, onSignal, loop.get());
    g_main_loop_run(loop.get());
  } catch (const std::exception& error) {
    // A --db address of neither kind, among others, ends here with exit code 1.
    std::cerr << "harmovia-relay: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

// harmovia-server: the companion on the user's computer, without a display.
//
//   harmovia-server --music ~/Music [--relay URL] [--name NAME] [--data DIR] [--port 7790]
//                   [--most-apps 4] [--no-loudness]
//   harmovia-server pair [--port 7790] [--data DIR]
#include <glib-unix.h>
#include <glib.h>

#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/async/diagnostic.h"
#include "app/async/glib_scheduler.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "plugins/media/gst/loudness_meter.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "server/companion/companion.h"
#include "server/companion/companion_error.h"
#include "server/companion/pair_command.h"

namespace {

using namespace hv;
using namespace hv::companion;

// Starts GStreamer with the first app that connects, so a companion that cannot start, or
// that no app uses, never loads it.
class PeersOnFirstUse final : public platform::PeerConnectionFactory {
 public:
  // Only keeps the addresses; nothing of GStreamer is touched until one of the create() overloads
  // runs.
  explicit PeersOnFirstUse(std::vector<std::string> localAddresses)
      : _localAddresses(std::move(localAddresses)) {}

  std::unique_ptr<platform::PeerConnection> create(std::vector<std::string> stunServers) override {
    return _started().create(std::move(stunServers));
  }
  std::unique_ptr<platform::PeerConnection> create(const platform::IceServers& servers) override {
    return _started().create(servers);
  }

 private:
  // Both create() overloads come through here, so they share one factory: the first call builds it
  // in place, later calls find the optional filled and return the same object. The optional is not
  // reset, so the reference stays good for as long as this object lives.
  webrtc::GstPeerConnectionFactory& _started() {
    if (!_factory) _factory.emplace(_localAddresses);
    return *_factory;
  }

  std::vector<std::string> _localAddresses;
  std::optional<webrtc::GstPeerConnectionFactory> _factory;
};

// GLib calls this from the running main loop, not inside the raw signal handler, so quitting the
// loop here is allowed. The return value drops this signal's source after its first use.
gboolean onSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Runs the loop until SIGTERM or SIGINT.
void runUntilStopped() {
  // The null context means the default one, which is also where g_unix_signal_add attaches its
  // sources; a loop on another context would not see them.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, onSignal, loop);
  g_unix_signal_add(SIGINT, onSignal, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// The services are declared before the companion that is given them, so they are destroyed after
// it when this returns.
int runCompanion(const RunOptions& options) {
  const platform::SodiumCrypto crypto;
  platform::SoupHttpClient http;
  http.setUserAgent("Harmovia-Server/1.0");
  const platform::TagLibTagReader tagReader;
  PeersOnFirstUse peers(options.localAddresses);
  Companion companion(options, crypto, http, tagReader, peers);
  if (options.measureLoudness)
    companion.setLoudnessMeter(std::make_shared<media::GstLoudnessMeter>());
  // The loudness meter is set before the start, and the port is asked of the companion after it
  // rather than taken from the options.
  companion.start();
  printDiagnostic(
      "harmovia-server page on http://127.0.0.1:" + std::to_string(companion.pagePort()) + "/");
  runUntilStopped();
  return 0;
}

// Runs one coroutine to its end on a main loop. The locals it fills are captured by reference, so
// this function must not return before the coroutine is done; the loop below sees to that.
int runPair(const PairOptions& options) {
  platform::SoupHttpClient http;
  std::optional<ShownCode> code;
  std::exception_ptr failure;
  bool done = false;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The closure needs a name: a coroutine lambda reads its captures from the closure object, which
  // must still exist when the coroutine resumes.
  auto ask = [&]() -> Task<void> {
    try {
      code = co_await askForPairingCode(http, options.port, options.dataFolder);
    } catch (...) {
      // Carried out of the coroutine and rethrown below on this function's own stack, so that
      // main's catch turns a CompanionError into exit status 1.
      failure = std::current_exception();
    }
    // Set before quitting, because a quit on a loop that is not yet running is lost:
    // g_main_loop_run would then wait for good.
    done = true;
    g_main_loop_quit(loop);
  };
  SpawnHandle asking = spawn(ask());
  // It may be over before the loop runs (no secret to send).
  if (!done) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Past this line the code is set, as the coroutine ends with either a code or a failure.
  if (failure) std::rethrow_exception(failure);
  std::cout << code->grouped << "\n"
            << "In Harmovia on your car or laptop, open Settings → Music servers → Add a music "
               "server, and type it within "
            << code->minutesLeft << (code->minutesLeft == 1 ? " minute" : " minutes")
            << "; it works once.\n";
  if (!code->pairingLink.empty())
    std::cout << "This computer uses its own relay server: on the device, type or paste this "
                 "pairing link in place of the code:\n"
              << code->pairingLink << "\n";
  return 0;
}

}  // namespace

// Exit status 0 is success, 1 a CompanionError from the command and 2 a command line that cannot
// be read.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Compares the whole list, so the flag counts here only as the sole argument; beside others it
  // goes to readCommandLine.
  if (arguments == std::vector<std::string>{"--version"}) {
    std::cout << "harmovia-server " << HV_VERSION << "\n";
    return 0;
  }
  if (arguments == std::vector<std::string>{"--help"}) {
    std::cout << kUsage << kOptions;
    return 0;
  }
  std::variant<RunOptions, PairOptions> command;
  try {
    command = readCommandLine(arguments);
  } catch (const UsageError& error) {
    std::cerr << "harmovia-server: " << error.what() << "\n" << kUsage;
    return 2;
  }
  // Set up before either command spawns a task, and outside the try, so both outlive the locals of
  // the command.
  GLibScheduler scheduler;
  SchedulerScope scope(scheduler);
  try {
    if (auto* pair = std::get_if<PairOptions>(&command)) return runPair(*pair);
    return runCompanion(std::get<RunOptions>(command));
  } catch (const CompanionError& error) {
    std::cerr << "harmovia-server: " << error.what() << "\n";
    return 1;
  }
}

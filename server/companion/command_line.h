// What the command line asks of harmovia-server: run the companion, or ask the running one
// for a pairing code.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace hv::companion {

/// The companion's settings for one run.
struct RunOptions {
  /// Absolute, without "/" at the end.
  std::vector<std::string> musicFolders;
  std::string relayUrl;
  std::string name;
  std::filesystem::path dataFolder;
  int port = 7790;
  /// How often the music folders are looked at again.
  std::chrono::seconds rescanEvery{60};
  /// The STUN servers of direct connections ("stun:host:port").
  std::vector<std::string> stunServers;
  /// The addresses direct connections use; empty lets the system choose.
  std::vector<std::string> localAddresses;
  /// How many apps may be connected at once.
  std::size_t mostApps = 4;
  /// Whether the songs' loudness is measured for the apps' levelling. Off spares a slow
  /// computer decoding every song once.
  bool measureLoudness = true;
};

/// `harmovia-server pair`: the port of the running companion's page and its data folder,
/// where it keeps the secret for this command.
struct PairOptions {
  int port = 7790;
  std::filesystem::path dataFolder;
};

/// A command line that is not one of the two forms; the text says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kUsage =
    "usage: harmovia-server --music DIR... [--relay URL] [--name NAME] [--data DIR] [--port N]\n"
    "                       [--most-apps N] [--no-loudness]\n"
    "       harmovia-server pair [--port N] [--data DIR]\n";

/// What each option means, for --help.
inline constexpr const char* kOptions =
    "Serves this computer's music to Harmovia on a paired car or laptop, through the relay.\n"
    "  --music DIR...   the music folders (required)\n"
    "  --relay URL      the relay (HARMOVIA_RELAY_URL when set, else the built-in one)\n"
    "  --name NAME      the name the devices show (the host name)\n"
    "  --data DIR       its data folder ($XDG_DATA_HOME/harmovia-server)\n"
    "  --port N         the port of its page on 127.0.0.1 (7790; 0 takes any free port)\n"
    "  --most-apps N    how many devices may be connected at once (4)\n"
    "  --no-loudness    do not measure the songs' loudness for the devices' levelling\n"
    "  pair             prints a pairing code from the running companion\n"
    "  --help, --version  show this text, the version\n";

/// Reads the arguments after the program name. Defaults: the relay of `HARMOVIA_RELAY_URL`
/// or the built-in one, the host name, `$XDG_DATA_HOME/harmovia-server`, port 7790, the
/// STUN servers of `HARMOVIA_STUN_SERVERS` or the built-in ones.
/// Raises `UsageError`.
std::variant<RunOptions, PairOptions> readCommandLine(const std::vector<std::string>& arguments);

}  // namespace hv::companion

/*
 * Turns the arguments into the options of a run or of the pair command, chosen by the first word.
 * Each reader fills in the defaults and then walks the arguments once, so a repeated option keeps
 * its last value, except those that add to a list. An unknown option, a missing value or a number
 * out of range raises UsageError.
 */
#include "server/companion/command_line.h"

#include <glib.h>

#include "app/computer/poster/relay_url.h"
#include "app/computer/protocol/stun_servers.h"

namespace hv::companion {
namespace {

constexpr int kLargestPort = 65535;

// Hands out the arguments one at a time, each option with its value.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& arguments) : _arguments(arguments) {}

  bool done() const { return _next >= _arguments.size(); }
  // peek and take need an argument to be left; callers ask done() first.
  const std::string& peek() const { return _arguments[_next]; }
  const std::string& take() { return _arguments[_next++]; }
  // A word that begins with "--" is never a value: in "--name --port 80" the missing name is
  // reported, and "--port" is not taken for it.
  const std::string& valueOf(const std::string& option) {
    if (done() || peek().starts_with("--")) throw UsageError(option + " needs a value.");
    return take();
  }
  int numberOf(const std::string& option, int smallest, int largest) {
    const std::string& text = valueOf(option);
    // stoi stops at the first character it can't use, so this shows whether the whole text was a
    // number: "80a" gives 80 with 2 of 3 characters used, and is refused.
    std::size_t used = 0;
    // Stays -1 when stoi throws. That is what refuses an empty text, whose size equals the 0 in
    // used, so smallest must not be negative.
    int number = -1;
    try {
      number = std::stoi(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != text.size() || number < smallest || number > largest)
      throw UsageError(option + " takes a number from " + std::to_string(smallest) + " to " +
                       std::to_string(largest) + ".");
    return number;
  }

 private:
  // Only referred to, so the vector must outlive the reader and the strings it hands out.
  const std::vector<std::string>& _arguments;
  std::size_t _next = 0;
};

// "/srv/music/../songs/" becomes "/srv/songs", while "/" stays as it is. This works on the text
// alone: links are not followed, and the folder need not exist.
std::string absoluteFolder(const std::string& folder) {
  std::string path = std::filesystem::absolute(folder).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::filesystem::path defaultDataFolder() {
  return std::filesystem::path(g_get_user_data_dir()) / "harmovia-server";
}

PairOptions readPair(Arguments& arguments) {
  PairOptions options;
  options.dataFolder = defaultDataFolder();
  while (!arguments.done()) {
    const std::string option = arguments.take();
    if (option == "--port") {
      // Starts at 1, unlike the port of a run: 0 lets a run take any free port, but pair must know
      // which one to ask.
      options.port = arguments.numberOf(option, 1, kLargestPort);
    } else if (option == "--data") {
      options.dataFolder = std::filesystem::absolute(arguments.valueOf(option));
    } else {
      throw UsageError("pair takes only --port and --data.");
    }
  }
  return options;
}

RunOptions readRun(Arguments& arguments) {
  RunOptions options;
  options.relayUrl = builtInRelayUrl();
  options.name = g_get_host_name();
  options.dataFolder = defaultDataFolder();
  options.stunServers = link::stunServers();
  while (!arguments.done()) {
    const std::string option = arguments.take();
    if (option == "--music") {
      // The first folder is required, further ones are taken up to the next option: "--music /a /b
      // --port 0" names two.
      options.musicFolders.push_back(absoluteFolder(arguments.valueOf(option)));
      while (!arguments.done() && !arguments.peek().starts_with("--"))
        options.musicFolders.push_back(absoluteFolder(arguments.take()));
    } else if (option == "--relay") {
      options.relayUrl = arguments.valueOf(option);
    } else if (option == "--name") {
      options.name = arguments.valueOf(option);
    } else if (option == "--data") {
      options.dataFolder = std::filesystem::absolute(arguments.valueOf(option));
    } else if (option == "--port") {
      options.port = arguments.numberOf(option, 0, kLargestPort);
    } else if (option == "--local-address") {
      // Not in the usage text either: tests keep direct connections on loopback.
      options.localAddresses.push_back(arguments.valueOf(option));
    } else if (option == "--most-apps") {
      options.mostApps = std::size_t(arguments.numberOf(option, 1, 64));
    } else if (option == "--no-loudness") {
      options.measureLoudness = false;
    } else if (option == "--rescan-seconds") {
      // Not in the usage text: tests make the folders be looked at often.
      options.rescanEvery = std::chrono::seconds(arguments.numberOf(option, 1, 86400));
    } else {
      throw UsageError("Unknown option " + option + ".");
    }
  }
  // Checked after the loop, since the options may come in any order.
  if (options.musicFolders.empty()) throw UsageError("Name your music folders with --music.");
  // The relay keeps a computer's name in at most 256 bytes.
  if (options.name.empty() || options.name.size() > 256)
    throw UsageError("--name takes a name of 1 to 256 bytes.");
  return options;
}

}  // namespace

std::variant<RunOptions, PairOptions> readCommandLine(const std::vector<std::string>& arguments) {
  Arguments reader(arguments);
  // Only the first word can choose this form; later on, "pair" is a folder after --music or an
  // unknown option. An empty command line goes to readRun, which asks for --music.
  if (!reader.done() && reader.peek() == "pair") {
    reader.take();
    return readPair(reader);
  }
  return readRun(reader);
}

}  // namespace hv::companion

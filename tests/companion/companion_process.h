// Harmovia Server as its own process next to a relay process, its page asked over a plain
// socket (so a test chooses every header), and apps that pair with it as the app does.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/crypto.h"
#include "tests/computer/relay_process.h"
#include "tests/support/child_process.h"

namespace hv::test {

/// The status, headers and body of one answer of the page.
struct PageAnswer {
  int status = 0;
  std::string headers;
  std::string body;
};

/// Sends `request` (the whole HTTP/1.1 text) to 127.0.0.1:`port` and reads the answer until
/// the page closes the connection, at most 10 s.
PageAnswer askPage(int port, const std::string& request);

/// `askPage` from a child process of the user named `user` (the test runs as root), as
/// another user of this computer would ask.
PageAnswer askPageAs(const std::string& user, int port, const std::string& request);

/// The program that runs another as another user (from util-linux).
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

/// The arguments of `kSetpriv` that run `program` with `arguments` as the user named
/// `user` (in its own group, without the others); the test must be root.
std::vector<std::string> argumentsAs(const std::string& user, const std::string& program,
                                     const std::vector<std::string>& arguments);

/// How a companion's process is started beyond its options.
struct CompanionLaunch {
  /// The user it runs as; empty for the test's own.
  std::string user;
  /// Entries "NAME=value" that replace the test's own.
  std::vector<std::string> environment;
};

/// A harmovia-server child: music from `music`, data in `data`, the page on a free port,
/// the folders looked at every second, direct connections on 127.0.0.1 without STUN, and
/// `options` after those. Its standard output and errors are its lines.
class CompanionProcess {
 public:
  CompanionProcess(const std::filesystem::path& music, const std::filesystem::path& data,
                   const std::string& relayUrl, const std::vector<std::string>& options = {},
                   const CompanionLaunch& launch = {});

  ChildProcess& process() { return _process; }
  int port() const { return _port; }
  /// A GET of `path` as a browser on this computer sends it.
  static std::string getRequest(int port, const std::string& path);
  PageAnswer get(const std::string& path);
  /// A POST of the form `fields` ("a=b&c=d") to `path` as the page's own form sends it.
  static std::string postRequest(int port, const std::string& path, const std::string& fields);
  PageAnswer post(const std::string& path, const std::string& fields);
  /// The page's state ("/api/state").
  nlohmann::json state();
  /// The token of the page's forms, as the page's HTML carries it.
  std::string formToken();
  /// A new pairing code, as `harmovia-server pair` asks for it: XXXX-XXXX-XXXX-XXXX.
  std::string showCode();
  /// Waits (at most 10 s) until the device of `key` is or is not paired here.
  bool waitUntilPaired(const std::string& key, bool paired = true);

 private:
  std::filesystem::path _data;
  ChildProcess _process;
  int _port = 0;
};

}  // namespace hv::test

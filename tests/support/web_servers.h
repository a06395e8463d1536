// Real web servers on loopback for the web source's tests: an Icecast station fed by ffmpeg,
// and Apache or lighttpd listing a folder. Each runs as its own program on a free port (as
// "nobody" when the test runs as root, for servers that refuse root), stopped by its pid.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace hv::test {

/// An Icecast server with one station on "/stream.mp3": a tone, encoded live by ffmpeg as
/// its source client, at 128 kbit/s with a title every 16000 bytes (about a second).
class IcecastStation {
 public:
  /// Why no station can run here, or none when one can.
  static std::optional<std::string> unavailableReason();

  IcecastStation(const std::string& name, const std::string& genre);
  ~IcecastStation();
  IcecastStation(const IcecastStation&) = delete;
  IcecastStation& operator=(const IcecastStation&) = delete;

  /// "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const;
  /// Announces a new title in the stream, as a station's playout does. Throws when Icecast
  /// refuses.
  void setTitle(const std::string& title);

 private:
  TempFolder _folder;
  int _port = 0;
  std::unique_ptr<ChildProcess> _server;
  std::unique_ptr<ChildProcess> _source;
};

/// A web server that lists the folders of `root` as its own pages (`root` and what it holds
/// are made readable to the server's user).
class ListingServer {
 public:
  enum class Kind { apache, lighttpd };
  static std::optional<std::string> unavailableReason(Kind kind);

  ListingServer(Kind kind, const std::filesystem::path& root);
  ~ListingServer();
  ListingServer(const ListingServer&) = delete;
  ListingServer& operator=(const ListingServer&) = delete;

  std::string url(const std::string& path) const;

 private:
  TempFolder _folder;
  int _port = 0;
  std::unique_ptr<ChildProcess> _server;
};

}  // namespace hv::test

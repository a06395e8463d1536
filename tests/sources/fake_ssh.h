// An SSH server in memory, answering on the virtual clock: a tree of folders and files,
// one host key, an optional password, and switches for the failures a test needs.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/async/timers.h"
#include "app/platform/ssh_client.h"

namespace hv::test {

// The client, its sessions and their files hold a reference to this one object, so it must outlive
// them. Its switches are read at the time of each call, so a test can change them between two
// steps.
struct FakeSshServer {
  struct Node {
    bool directory = false;
    Bytes bytes{};
    // Hides the size in FakeSftpFile::attributes() only; stat() and list() still report the byte
    // count.
    bool sizeUnknown = false;
  };
  /// Paths as the client asks for them: "." is the home folder, "Music/Rock" lies below
  /// it, "/srv/music" is absolute.
  std::map<std::string, Node> nodes{{".", {true}}};
  platform::SshHostKey hostKey{"ssh-ed25519", Bytes{1, 2, 3, 4}};
  // While this is empty, connect() skips the password check and any login passes.
  std::optional<std::string> password{};
  bool refuseConnections = false;
  /// Reads bring nothing, ever (a frozen server).
  bool frozen = false;
  /// Reads fail at once (a connection lost while reading).
  bool readsFail = false;
  // Counts attempts, so refused and rejected ones are included; `logins` grows by one entry
  // alongside it.
  int connects = 0;
  int closedSessions = 0;
  std::vector<platform::SshLogin> logins{};

  void addFile(const std::string& path, Bytes bytes = Bytes(100, 7)) {
    nodes[path] = Node{false, std::move(bytes)};
    addFolders(path);
  }
  // Marks the parents of `path` as folders, not `path` itself: "/srv/music/a.mp3" gives
  // "/srv/music" and "/srv". The loop stops at a leading slash, so "/" gets no node of its own.
  void addFolders(std::string path) {
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/')) {
      path = path.substr(0, slash);
      nodes[path].directory = true;
    }
  }
  // "Music/Rock" gives "Music", "Music" gives "." and "/srv" gives "/". "." is its own parent,
  // which list() has to allow for.
  static std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }
};

// Refers to the node inside the server's map. Adding other paths leaves that reference valid, but
// erasing this node while the file is in use would not.
class FakeSftpFile final : public platform::SftpFile {
 public:
  FakeSftpFile(FakeSshServer& server, const FakeSshServer::Node& node)
      : _server(server), _node(node) {}
  Task<platform::SftpAttributes> attributes() override {
    co_return platform::SftpAttributes{
        platform::SftpAttributes::Type::file,
        _node.sizeUnknown ? std::nullopt : std::optional<std::uint64_t>(_node.bytes.size())};
  }
  // Cuts the range at the end of the file and splits it into chunks of at most 4096 bytes. With
  // 10000 bytes stored, read(1000, 5000) gives 1000 to 5096 and 5096 to 6000, ends excluded.
  ByteStream read(std::uint64_t offset, std::uint64_t count) override {
    if (_server.frozen || _server.readsFail) {
      // The channel is a member so that it outlasts this call; a frozen read leaves it with
      // neither data nor an end. If both switches are set, the failure wins.
      _held = ByteChannel();
      ByteStream stream = _held.stream();
      if (_server.readsFail)
        _held.fail(std::make_exception_ptr(platform::SshError("Socket error: disconnected")));
      return stream;
    }
    std::vector<Bytes> chunks;
    const auto end = std::min<std::uint64_t>(offset + count, _node.bytes.size());
    // An offset past the end is pulled back to `end`, so the loop makes no chunks and the stream
    // is empty.
    for (auto at = std::min<std::uint64_t>(offset, end); at < end; at += 4096)
      chunks.emplace_back(
          _node.bytes.begin() + std::ptrdiff_t(at),
          _node.bytes.begin() + std::ptrdiff_t(std::min<std::uint64_t>(at + 4096, end)));
    return ByteStream::fromChunks(std::move(chunks));
  }
  void close() noexcept override { closed = true; }
  bool closed = false;

 private:
  FakeSshServer& _server;
  const FakeSshServer::Node& _node;
  ByteChannel _held;
};

class FakeSftpSession final : public platform::SftpSession {
 public:
  explicit FakeSftpSession(FakeSshServer& server) : _server(server) {}
  bool isOpen() const override { return !_closed; }
  Task<platform::SftpAttributes> stat(std::string path) override {
    const auto* node = co_await find(path);
    co_return platform::SftpAttributes{node->directory ? platform::SftpAttributes::Type::directory
                                                       : platform::SftpAttributes::Type::file,
                                       node->bytes.size()};
  }
  Task<std::vector<platform::SftpEntry>> list(std::string path) override {
    // Awaited for its delay and its errors; the node itself is not needed.
    co_await find(path);
    std::vector<platform::SftpEntry> entries;
    for (const auto& [child, node] : _server.nodes)
      if (child != path && FakeSshServer::parentOf(child) == path)
        entries.push_back({child.substr(child.rfind('/') + 1),
                           {node.directory ? platform::SftpAttributes::Type::directory
                                           : platform::SftpAttributes::Type::file,
                            node.bytes.size()}});
    // Servers list in their own order, not by name.
    std::reverse(entries.begin(), entries.end());
    co_return entries;
  }
  Task<std::unique_ptr<platform::SftpFile>> open(std::string path) override {
    const auto* node = co_await find(path);
    co_return std::make_unique<FakeSftpFile>(_server, *node);
  }
  void close() noexcept override {
    // Repeated calls count once, and destroying a session without close() is not counted.
    if (!_closed) ++_server.closedSessions;
    _closed = true;
  }

 private:
  // `path` is a reference held across the sleep, so callers must await this at once while their
  // own copy lives in their coroutine frame. The closed check comes after the sleep, so a close()
  // during the wait also fails the lookup.
  Task<const FakeSshServer::Node*> find(const std::string& path) {
    co_await sleep(std::chrono::milliseconds(5));
    if (_closed) throw platform::SshError("Socket error: disconnected");
    const auto found = _server.nodes.find(path);
    if (found == _server.nodes.end()) throw platform::SftpStatusError("No such file");
    co_return &found->second;
  }

  FakeSshServer& _server;
  bool _closed = false;
};

class FakeSshClient final : public platform::SshClient {
 public:
  explicit FakeSshClient(FakeSshServer& server) : _server(server) {}
  // The order decides which error a test sees: refusal first, then the host key, then the
  // password. A rejected key is therefore reported even when the password is wrong too. The time
  // limit is ignored.
  Task<std::unique_ptr<platform::SftpSession>> connect(platform::SshLogin login,
                                                       platform::HostKeyCheck trustHostKey,
                                                       Duration) override {
    ++_server.connects;
    _server.logins.push_back(login);
    co_await sleep(std::chrono::milliseconds(20));
    if (_server.refuseConnections) throw platform::SshConnectError("Connection refused");
    auto checking = trustHostKey(_server.hostKey);
    if (!co_await std::move(checking)) throw platform::SshLoginError("host key rejected");
    if (_server.password && login.password != _server.password)
      throw platform::SshLoginError("Access denied");
    co_return std::make_unique<FakeSftpSession>(_server);
  }

 private:
  FakeSshServer& _server;
};

}  // namespace hv::test

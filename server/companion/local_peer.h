// Who is at the other end of a loopback connection to the page: the user that owns the
// client's socket, as the kernel's tables of TCP sockets tell it.
#pragma once

#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace hv::companion {

/// The users who may use the companion's page: the one it runs as, and root. Another user
/// of this computer reaches 127.0.0.1 as easily, so each client is told by the owner of
/// its own socket in /proc/net/tcp and /proc/net/tcp6, the entry whose local end is the
/// client's address and port and whose remote end is the page's. Blocking but quick (one
/// message to the kernel); any thread.
class LocalPeer {
 public:
  /// The page's answer to everyone else.
  static constexpr const char* kRefused =
      "This page is only for the user who runs Harmovia Server.";

  /// The kernel's own tables: the kernel is asked for the one socket first, and they are
  /// read only when it cannot say.
  static constexpr const char* kKernelTables = "/proc/net";

  /// `owner` is the user the companion runs as; `tables` the folder of "tcp" and "tcp6".
  explicit LocalPeer(uid_t owner = geteuid(), std::filesystem::path tables = kKernelTables);

  /// The user of the open socket at `client` connected to `server`; none when no open
  /// socket matches (a client on another computer, one already gone, or an unreadable
  /// table). A socket that was closed and only lingers has no owner, so it never matches.
  std::optional<uid_t> userAt(const sockaddr& server, const sockaddr& client) const;
  /// Whether the client at `client` is this companion's user or root.
  bool mayUse(const sockaddr& server, const sockaddr& client) const;
  /// The same for the addresses of an accepted connection; false when either is missing.
  bool mayUse(GSocketAddress* server, GSocketAddress* client) const;

 private:
  uid_t _owner;
  std::filesystem::path _tables;
};

}  // namespace hv::companion

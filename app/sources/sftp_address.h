// SSH addresses as typed by the user: "sftp://user@host:port/path", "ssh://…" and the
// shorthand "user@host:path", and the remote paths and file URLs made from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv {

/// A parsed SSH address. The host is in lower case, so addresses that differ only in its
/// letter case name the same server, and an IPv6 host is kept without its brackets (as a
/// connection takes it); every address and key made from it writes them again.
class SftpAddress {
 public:
  static constexpr const char* kNotAnAddress =
      "That doesn\u2019t look like an SSH address. Example: sftp://pi@myserver/home/pi/Music";

  /// "{host}:{port}", an IPv6 host in brackets as in an address ("[::1]:22").
  static std::string hostAndPort(std::string_view host, int port);
  /// True when `text` starts with "sftp://" or "ssh://".
  static bool isSftp(std::string_view text);
  /// Raises `WebSourceException` with `kNotAnAddress` when `text` is no SSH address.
  static SftpAddress parse(std::string_view text);

  /// The user information up to its first ":", percent-decoded; empty when there is none.
  std::string user() const;
  /// The user information after its first ":", percent-decoded; none without a ":".
  std::optional<std::string> password() const;
  const std::string& host() const { return _host; }
  /// The port named in the address, if any.
  const std::optional<int>& port() const { return _port; }
  int portOr22() const { return _port.value_or(22); }
  /// "{user}@{host}:{port}", the host as `hostAndPort` writes it.
  std::string loginKey() const;
  /// The path to ask the server for: "." for the home folder, "Music" below it, or an
  /// absolute path, percent-decoded.
  std::string remotePath() const;
  /// The address in its "sftp://" form with the user alone as user information: a
  /// password written into it is dropped.
  std::string cleanAddress() const { return addressFor(user()); }
  /// The address in its "sftp://" form with `user` alone as its user information.
  std::string addressFor(const std::string& user) const;
  /// The "sftp://" URL of a remote path on this server, home-relative paths under "/~".
  std::string fileUrl(std::string_view remotePath) const;

 private:
  std::string _userInfo, _host, _path;
  std::optional<int> _port;
};

}  // namespace hv

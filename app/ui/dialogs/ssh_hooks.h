// What the web address dialog needs of the SSH source, as hooks, so that the dialog can be
// built and tried without a server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/ssh_client.h"

namespace hv {

/// The parts of an SSH address the dialog reads.
struct SshAddressParts {
  /// Percent-decoded; empty when the address names no user.
  std::string user{};
  /// Percent-decoded; none when the address holds no ":" in its user information.
  std::optional<std::string> password{};
  /// As the address parser gives it (registered names in lower case).
  std::string host{};
  /// None when the address names no port.
  std::optional<int> port{};
};

/// One SSH login: the user, the server, and a password or a private key.
using SshLogin = platform::SshLogin;

/// The SSH source's operations. All set, or none: while unset, SSH addresses cannot be
/// played. Every failure meant for the user is an exception whose `what()` is its sentence.
struct SshHooks {
  /// The parts of an SSH address ("sftp://…", "ssh://…" or "user@host:path"); raises the
  /// SSH source's sentence when the text is not one.
  std::function<SshAddressParts(const std::string& address)> parse{};
  /// The address with its user information replaced by `user` alone, percent-encoded, so
  /// that a password written in it is left out; raises like `parse`.
  std::function<std::string(const std::string& address, const std::string& user)> withUser{};
  /// The login stored earlier for the address's user, host and port, or none (also none
  /// when the address does not parse).
  std::function<std::optional<SshLogin>(const std::string& address)> loginFor{};
  /// The songs of an SSH folder or file, logging in with `login`; the SSH source keeps the
  /// login when it works.
  std::function<Task<std::vector<TrackRef>>(std::string address, SshLogin login)> resolve{};

  bool available() const { return parse && withUser && loginFor && resolve; }
};

}  // namespace hv

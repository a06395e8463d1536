// nginx on loopback running the relay's proxy example from docs/, with TLS from a
// certificate authority the test makes for itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace hv::test {

/// A certificate authority and a certificate for 127.0.0.1 that it signed, made with the
/// openssl command in `folder`.
struct TestAuthority {
  explicit TestAuthority(const std::filesystem::path& folder);
  std::filesystem::path authority, certificate, key;
};

/// nginx with the example's server block, its TLS port on 127.0.0.1 and its upstream the
/// relay on `relayPort`. Runs as one process in the foreground, stopped by its id. Raises
/// `std::runtime_error` when nginx cannot start.
class NginxProxy {
 public:
  NginxProxy(const std::filesystem::path& folder, const TestAuthority& tls, int relayPort);
  int port() const { return _port; }
  /// The relay's base URL through the proxy.
  std::string url() const { return "https://127.0.0.1:" + std::to_string(_port) + "/harmovia/api"; }

 private:
  std::unique_ptr<ChildProcess> _process;
  int _port = 0;
};

}  // namespace hv::test

// The relay in the test's own process without any socket: requests go straight to its
// request handler, on whatever scheduler the test installed, so its held polls wait on
// virtual time. For what the relay decides; its HTTP server has tests of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/crypto.h"
#include "app/platform/http_client.h"
#include "server/relay/relay_requests.h"
#include "server/relay/relay_service.h"
#include "server/relay/sqlite_database.h"

namespace hv::test {

/// One relay process on a database file, with its clock in the test's hands, and the
/// HTTP client that reaches it: a request to `url()` + "/" + path + ".php" is answered by
/// its request handler, a held poll when the relay answers it. A client that gives up on a
/// request (the awaiting task is dropped) leaves the relay as a closed connection would.
/// Make it after the scheduler is installed. Loop thread only.
class InProcessRelay final : public platform::HttpClient {
 public:
  InProcessRelay(const std::string& file, const platform::Crypto& crypto, std::int64_t& now);

  static std::string url() { return "http://relay.test/harmovia/api"; }
  Task<platform::HttpResponse> send(platform::HttpRequest request) override;

  relay::SqliteDatabase database;
  relay::RelayStore store;
  relay::RelayService service;
  std::vector<std::string> log;
  relay::RelayRequests requests;
};

}  // namespace hv::test

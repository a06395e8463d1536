// The relay as one process runs it, in the test's own process on loopback, on a database
// file, with its clock in the test's hands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/crypto.h"
#include "server/relay/relay_server.h"
#include "server/relay/sqlite_database.h"

namespace hv::test {

struct RunningRelay {
  RunningRelay(const std::string& file, const platform::Crypto& crypto, std::int64_t& now)
      : database(file),
        store(database),
        service(store, crypto, [&now] { return now; }),
        server(service, "/harmovia/api",
               [this](std::string_view line) { log.emplace_back(line); }) {
    service.log = [this](std::string_view line) { log.emplace_back(line); };
    server.listen("127.0.0.1", 0);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/harmovia/api";
  }

  relay::SqliteDatabase database;
  relay::RelayStore store;
  relay::RelayService service;
  std::vector<std::string> log;
  relay::RelayServer server;
};

}  // namespace hv::test

// The shared store of several relay processes: PostgreSQL through libpq.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "server/relay/database.h"

namespace hv::relay {

/// One connection to a PostgreSQL database given by a libpq connection URI. Every relay
/// process behind one load balancer opens its own; the database is their one state.
class PqDatabase final : public Database {
 public:
  explicit PqDatabase(const std::string& uri);
  ~PqDatabase() override;
  PqDatabase(const PqDatabase&) = delete;
  PqDatabase& operator=(const PqDatabase&) = delete;

  std::vector<SqlRow> run(const std::string& sql,
                          const std::vector<SqlValue>& parameters = {}) override;
  std::string integerType() const override { return "BIGINT"; }
  std::string rowNumberKey() const override { return "BIGSERIAL PRIMARY KEY"; }
  std::string keyOrderedTable() const override { return ""; }
  void createTables(const std::string& schema) override;

 private:
  PGconn* _connection;
};

}  // namespace hv::relay

// The shared store of several relay processes: PostgreSQL through libpq.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <string>

#include "server/relay/database.h"

namespace hv::relay {

/// One connection to a PostgreSQL database given by a libpq connection URI. Every relay
/// process behind one load balancer opens its own; the database is their one state.
/// A lost connection is made again by the statements that follow, without blocking: each
/// waits at most `kReconnectWaitMs` for the new connection and fails while it is not there.
class PqDatabase final : public Database {
 public:
  static constexpr int kReconnectWaitMs = 100;
  /// An attempt to connect again that has not completed by then is given up and begun anew.
  static constexpr std::chrono::seconds kReconnectGiveUp{5};

  /// Connects (blocking: this is the relay's start); raises `DatabaseError` when it cannot.
  explicit PqDatabase(const std::string& uri);
  ~PqDatabase() override;
  PqDatabase(const PqDatabase&) = delete;
  PqDatabase& operator=(const PqDatabase&) = delete;

  std::vector<SqlRow> run(const std::string& sql,
                          const std::vector<SqlValue>& parameters = {}) override;
  std::string integerType() const override { return "BIGINT"; }
  std::string rowNumberKey() const override { return "BIGSERIAL PRIMARY KEY"; }
  std::string keyOrderedTable() const override { return ""; }
  std::string beginWriting() const override { return "BEGIN"; }
  void createTables(const std::string& schema) override;

 private:
  /// Returns with a working connection, or raises while a new one is still being made.
  void _ensureConnected();

  std::string _uri;
  PGconn* _connection;
  /// Set while `_connection` is an attempt to connect again that has not completed.
  bool _connecting = false;
  PostgresPollingStatusType _polling = PGRES_POLLING_WRITING;
  std::chrono::steady_clock::time_point _giveUpAt;
};

}  // namespace hv::relay

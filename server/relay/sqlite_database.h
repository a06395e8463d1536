// The embedded store of a single relay process: SQLite in WAL mode.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>

#include "server/relay/database.h"

namespace hv::relay {

/// One writer connection to a database file, in WAL mode with NORMAL syncing, so a reader
/// elsewhere (a backup, a second look) never stalls it. A writer elsewhere holding the
/// write lock is waited for only briefly (`kBusyWait`): then the statement fails, so the
/// loop that runs it is never held for long.
class SqliteDatabase final : public Database {
 public:
  static constexpr int kBusyWaitMs = 100;

  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  std::vector<SqlRow> run(const std::string& sql,
                          const std::vector<SqlValue>& parameters = {}) override;
  std::string integerType() const override { return "INTEGER"; }
  std::string rowNumberKey() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
  std::string keyOrderedTable() const override { return " WITHOUT ROWID"; }
  std::string beginWriting() const override { return "BEGIN IMMEDIATE"; }
  void createTables(const std::string& schema) override;

 private:
  void execute(const char* sql);
  sqlite3_stmt* prepared(const std::string& sql);

  sqlite3* _db = nullptr;
  // Each statement is compiled once: the relay runs the same few on every request.
  std::map<std::string, sqlite3_stmt*, std::less<>> _statements;
};

}  // namespace hv::relay

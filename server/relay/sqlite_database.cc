/*
 * Runs SQL text with `$N` parameters on one SQLite connection and returns each row as strings.
 * `run` fetches the compiled statement from the cache, binds the values, steps to the end and
 * leaves the statement reset for its next use. SQLite errors while opening, compiling or stepping
 * become `DatabaseError`.
 */
#include "server/relay/sqlite_database.h"

#include <memory>

namespace hv::relay {

SqliteDatabase::SqliteDatabase(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied before that.
    const std::string why = _db ? sqlite3_errmsg(_db) : "out of memory";
    sqlite3_close(_db);
    throw DatabaseError("cannot open " + path + ": " + why);
  }
  // Long enough for a checkpoint or a brief writer elsewhere; a writer that keeps the lock
  // longer makes requests fail (and be refused) rather than queue behind it.
  sqlite3_busy_timeout(_db, kBusyWaitMs);
  execute("PRAGMA journal_mode=WAL");
  execute("PRAGMA synchronous=NORMAL");
}

// The statements go first, because `sqlite3_close` refuses to close a connection that still has
// some.
SqliteDatabase::~SqliteDatabase() {
  for (auto& [sql, statement] : _statements) sqlite3_finalize(statement);
  sqlite3_close(_db);
}

// The cache is keyed by the exact text and keeps its entries until destruction, so values belong
// in parameters, not in the SQL.
sqlite3_stmt* SqliteDatabase::prepared(const std::string& sql) {
  if (auto it = _statements.find(sql); it != _statements.end()) return it->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK)
    throw DatabaseError(sqlite3_errmsg(_db));
  _statements.emplace(sql, statement);
  return statement;
}

// `sqlite3_exec` runs all statements in the text, as a schema needs; `prepared` would compile only
// the first.
void SqliteDatabase::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    throw DatabaseError(why);
  }
}

void SqliteDatabase::createTables(const std::string& schema) {
  execute(schema.c_str());
}

std::vector<SqlRow> SqliteDatabase::run(const std::string& sql,
                                        const std::vector<SqlValue>& parameters) {
  sqlite3_stmt* raw = prepared(sql);
  // Reset for its next use however this one ends.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_reset)> statement(raw, sqlite3_reset);
  // A reset keeps the old bindings; clearing them makes an unbound parameter NULL instead of a
  // value from the previous call.
  sqlite3_clear_bindings(raw);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // "$N" names a parameter to SQLite, which numbers them by first appearance: bind by name.
    std::string name = "$";
    name += std::to_string(i + 1);
    // In `SET last_seen = $2 WHERE key = $1`, "$2" has index 1. Index 0 means the statement does
    // not use that parameter.
    const int index = sqlite3_bind_parameter_index(raw, name.c_str());
    if (index == 0) continue;
    if (const auto* number = std::get_if<std::int64_t>(&parameters[i]))
      sqlite3_bind_int64(raw, index, *number);
    else {
      const auto& text = std::get<std::string>(parameters[i]);
      sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
  std::vector<SqlRow> rows;
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) throw DatabaseError(sqlite3_errmsg(_db));
    SqlRow row;
    for (int c = 0; c < sqlite3_column_count(raw); ++c) {
      // The text is fetched before its length, since this call may convert the value and the byte
      // count must describe the result.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(raw, c)) : std::string());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace hv::relay

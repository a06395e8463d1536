/*
 * Runs SQL over a single libpq connection, with parameters and results as text. Everything, table
 * creation included, goes through `run`, which turns a failed statement into a `DatabaseError`.
 */
#include "server/relay/pq_database.h"

#include <memory>

namespace hv::relay {

PqDatabase::PqDatabase(const std::string& uri) : _connection(PQconnectdb(uri.c_str())) {
  if (PQstatus(_connection) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before `PQfinish`. The destructor
    // does not run when a constructor throws, hence the release here.
    const std::string why = PQerrorMessage(_connection);
    PQfinish(_connection);
    throw DatabaseError("cannot connect to PostgreSQL: " + why);
  }
}

PqDatabase::~PqDatabase() {
  PQfinish(_connection);
}

void PqDatabase::createTables(const std::string& schema) {
  // "Already exists" notices are the normal case at every start: not worth a line.
  run("SET client_min_messages TO warning");
  // Several processes may start at once: one at a time makes the tables.
  run("SELECT pg_advisory_lock(4801)");
  // Without parameters this goes through `PQexec`, which accepts several statements in one string;
  // `PQexecParams` takes only one.
  run(schema);
  run("SELECT pg_advisory_unlock(4801)");
}

std::vector<SqlRow> PqDatabase::run(const std::string& sql,
                                    const std::vector<SqlValue>& parameters) {
  std::vector<std::string> texts;
  texts.reserve(parameters.size());
  for (const auto& value : parameters)
    texts.push_back(std::holds_alternative<std::int64_t>(value)
                        ? std::to_string(std::get<std::int64_t>(value))
                        : std::get<std::string>(value));
  // Pointers into `texts`, so they are taken once it is complete and it must outlive the call.
  std::vector<const char*> values;
  for (const auto& text : texts) values.push_back(text.c_str());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      parameters.empty() ? PQexec(_connection, sql.c_str())
                         : PQexecParams(_connection, sql.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0),
      PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // A dropped connection is tried again once on the next statement.
    if (PQstatus(_connection) == CONNECTION_BAD) PQreset(_connection);
    // The failed statement is not repeated, even when the reset brings the connection back; the
    // caller has to decide.
    throw DatabaseError(PQresultErrorMessage(result.get()));
  }
  std::vector<SqlRow> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    SqlRow row;
    // For an SQL null libpq gives an empty string of length 0, so no separate check is needed.
    for (int c = 0; c < PQnfields(result.get()); ++c)
      row.emplace_back(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace hv::relay

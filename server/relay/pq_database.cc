/*
 * Runs SQL statements over a single libpq connection and hands the rows back as text. `run` first
 * goes through `_ensureConnected`, which returns at once on a working connection and otherwise
 * carries a non-blocking reconnect one stretch further. The state of that attempt (`_connecting`,
 * `_polling`, `_giveUpAt`) stays in the object between calls, so one reconnect can be spread over
 * several statements that fail meanwhile. Failures leave as `DatabaseError` with libpq's message
 * folded onto one line.
 */
#include "server/relay/pq_database.h"

#include <poll.h>

#include <cerrno>
#include <memory>

namespace hv::relay {
namespace {

// libpq's messages run over several lines ("…\n\tIs the server running…"): one line of
// the log each.
std::string oneLine(const std::string& text) {
  // A run of blanks becomes one space and blanks at either end go: "a\n\tb\n" turns into "a b".
  std::string line;
  for (const char c : text) {
    const bool blank = c == '\n' || c == '\t' || c == '\r' || c == ' ';
    if (!blank)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

PqDatabase::PqDatabase(const std::string& uri) : _uri(uri), _connection(PQconnectdb(uri.c_str())) {
  if (PQstatus(_connection) != CONNECTION_OK) {
    const std::string why = oneLine(PQerrorMessage(_connection));
    // libpq hands back a connection object even when connecting failed, and a constructor that
    // throws gets no destructor call: it is freed here, after its message was read.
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
  // Without parameters this goes through PQexec, which takes several statements in one string;
  // PQexecParams takes just one.
  run(schema);
  run("SELECT pg_advisory_unlock(4801)");
}

void PqDatabase::_ensureConnected() {
  using Clock = std::chrono::steady_clock;
  if (!_connecting && PQstatus(_connection) == CONNECTION_OK) return;
  if (!_connecting) {
    PQfinish(_connection);
    _connection = PQconnectStart(_uri.c_str());
    if (PQstatus(_connection) == CONNECTION_BAD)
      throw DatabaseError("cannot connect to PostgreSQL again: " +
                          oneLine(PQerrorMessage(_connection)));
    _connecting = true;
    // libpq wants a fresh attempt to wait first until its socket is writable, as if PQconnectPoll
    // had just said so.
    _polling = PGRES_POLLING_WRITING;
    _giveUpAt = Clock::now() + kReconnectGiveUp;
  }
  const auto waitEnds = Clock::now() + std::chrono::milliseconds(kReconnectWaitMs);
  // Each round either waits (bounded by `waitEnds`) or moves the attempt one step on.
  for (int round = 0; round < 64; ++round) {
    if (_polling == PGRES_POLLING_OK) {
      _connecting = false;
      return;
    }
    if (_polling == PGRES_POLLING_FAILED) {
      _connecting = false;
      throw DatabaseError("cannot connect to PostgreSQL again: " +
                          oneLine(PQerrorMessage(_connection)));
    }
    const auto now = Clock::now();
    if (now >= _giveUpAt) {
      _connecting = false;
      throw DatabaseError("connecting to PostgreSQL again takes too long");
    }
    // Rounded up, so a last 0.4 ms waits 1 ms instead of spinning on 0. Once the time is past, the
    // clamp below makes it 0: poll looks once without waiting, where a negative number would wait
    // without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(waitEnds - now).count();
    // The socket is asked for in each round: libpq may change it during an attempt.
    pollfd entry{PQsocket(_connection),
                 static_cast<short>(_polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;
    _polling = PQconnectPoll(_connection);
  }
  throw DatabaseError("still connecting to PostgreSQL again");
}

std::vector<SqlRow> PqDatabase::run(const std::string& sql,
                                    const std::vector<SqlValue>& parameters) {
  _ensureConnected();
  std::vector<std::string> texts;
  texts.reserve(parameters.size());
  for (const auto& value : parameters)
    texts.push_back(std::holds_alternative<std::int64_t>(value)
                        ? std::to_string(std::get<std::int64_t>(value))
                        : std::get<std::string>(value));
  std::vector<const char*> values;
  // The pointers are taken once `texts` is complete, since growing it could move the strings they
  // point into.
  for (const auto& text : texts) values.push_back(text.c_str());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      parameters.empty() ? PQexec(_connection, sql.c_str())
                         : PQexecParams(_connection, sql.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0),
      PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // A lost connection (its status now bad) is made again by the next statement.
    std::string why = result ? PQresultErrorMessage(result.get()) : "";
    if (why.empty()) why = PQerrorMessage(_connection);
    throw DatabaseError(oneLine(why));
  }
  std::vector<SqlRow> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    SqlRow row;
    // SQL NULL and an empty text look alike in a row: PQgetvalue gives an empty string for both.
    for (int c = 0; c < PQnfields(result.get()); ++c)
      row.emplace_back(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace hv::relay

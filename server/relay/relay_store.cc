/*
 * Keeps the relay's nonces, computers, pairing codes, pairings and mailboxes in SQL tables reached
 * through `Database`. Where an operation depends on a condition, such as a limit or a code not yet
 * claimed, the condition sits inside the writing statement, and whether a row comes back from
 * `RETURNING` tells if it held. Reads treat a row as live while `expires >= now`, and `prune`
 * deletes messages and nonces only below `now`, so the two agree on the last second. Columns
 * arrive as text and pass through `number` where an integer is needed.
 */
#include "server/relay/relay_store.h"

#include <algorithm>

namespace hv::relay {
namespace {

// While an expired row stays, its lookup still conflicts in `openPairing` and is refused as in
// use. A code with expiry 1000 is thus held until `prune` runs with `now` above 87400.
constexpr std::int64_t kPendingKeptAfterExpiry = 24 * 3600;

// An empty column, which is also how the SQLite database hands back NULL, reads as 0 instead of
// making `std::stoll` throw.
std::int64_t number(const std::string& text) {
  return text.empty() ? 0 : std::stoll(text);
}

}  // namespace

// Runs at every start, hence `IF NOT EXISTS`: a table that is already there keeps its columns, so
// a column changed here does not reach an existing database. The pieces that differ between
// databases come from `_db`. Nonces are keyed by caller and nonce together, so two callers may use
// the same nonce.
RelayStore::RelayStore(Database& database) : _db(database) {
  const std::string integer = _db.integerType();
  _db.createTables(R"(
    CREATE TABLE IF NOT EXISTS nonces (key TEXT NOT NULL, nonce TEXT NOT NULL,
      expires )" + integer +
                   R"( NOT NULL, PRIMARY KEY (key, nonce)))" + _db.keyOrderedTable() + R"(;
    CREATE INDEX IF NOT EXISTS nonces_expiry ON nonces (expires);
    CREATE TABLE IF NOT EXISTS computers (id TEXT PRIMARY KEY, key TEXT NOT NULL UNIQUE,
      name TEXT NOT NULL, last_seen )" +
                   integer + R"( NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS pending (lookup TEXT PRIMARY KEY, computer_id TEXT NOT NULL,
      mac TEXT NOT NULL, expires )" +
                   integer + R"( NOT NULL, claimed INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS pairings (app_key TEXT NOT NULL, computer_id TEXT NOT NULL,
      PRIMARY KEY (app_key, computer_id));
    CREATE TABLE IF NOT EXISTS messages (seq )" +
                   _db.rowNumberKey() + R"(,
      recipient TEXT NOT NULL, session TEXT NOT NULL, sender TEXT NOT NULL,
      payload TEXT NOT NULL, expires )" +
                   integer + R"( NOT NULL);
    CREATE INDEX IF NOT EXISTS messages_recipient ON messages (recipient, expires);
    CREATE INDEX IF NOT EXISTS pending_computer ON pending (computer_id, expires);
    CREATE INDEX IF NOT EXISTS pairings_computer ON pairings (computer_id);
    CREATE INDEX IF NOT EXISTS computers_seen ON computers (last_seen);
  )");
}

// If this statement throws, the object was never constructed and its destructor does not run, so
// nothing rolls back a transaction that did not begin.
RelayStore::Transaction::Transaction(Database& database) : _db(database) {
  _db.run(_db.beginWriting());
}

RelayStore::Transaction::~Transaction() {
  if (!_open) return;
  // The destructor may run while another exception unwinds the stack, where a second one escaping
  // would end the process.
  try {
    _db.run("ROLLBACK");
  } catch (const DatabaseError&) {
    // A database that failed mid-way has ended the transaction itself.
  }
}

void RelayStore::Transaction::commit() {
  _open = false;
  _db.run("COMMIT");
}

// Looking and recording are one statement: a row comes back only when the insert took place. The
// expiry is not consulted, so a nonce counts as seen until `prune` removes it.
bool RelayStore::rememberNonce(const std::string& key, const std::string& nonce,
                               std::int64_t expires) {
  return !_db.run(
                 "INSERT INTO nonces (key, nonce, expires) VALUES ($1, $2, $3) "
                 "ON CONFLICT DO NOTHING RETURNING 1",
                 {key, nonce, expires})
              .empty();
}

// On a known id only the name changes; the stored key and `last_seen` stay, and presence moves
// through `markSeen` alone.
void RelayStore::saveComputer(const Computer& computer) {
  _db.run(
      "INSERT INTO computers (id, key, name, last_seen) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name",
      {computer.id, computer.key, computer.name, computer.lastSeen});
}

std::optional<Computer> RelayStore::computerById(const std::string& id) {
  auto rows = _db.run("SELECT id, key, name, last_seen FROM computers WHERE id = $1", {id});
  if (rows.empty()) return std::nullopt;
  return Computer{rows[0][0], rows[0][1], rows[0][2], number(rows[0][3])};
}

std::optional<Computer> RelayStore::computerByKey(const std::string& key) {
  auto rows = _db.run("SELECT id, key, name, last_seen FROM computers WHERE key = $1", {key});
  if (rows.empty()) return std::nullopt;
  return Computer{rows[0][0], rows[0][1], rows[0][2], number(rows[0][3])};
}

// A key that was not filed by `saveComputer` matches no row, and nothing happens.
void RelayStore::markSeen(const std::string& key, std::int64_t now) {
  _db.run("UPDATE computers SET last_seen = $2 WHERE key = $1", {key, now});
}

// Tries to reopen the computer's own live code first, then to insert a new one, and only then
// finds out why both failed. Reopening clears `claimed` and replaces the mac but returns the
// stored expiry: a code opened until 1600 and reopened at 1300 with a proposed 1900 still ends at
// 1600.
PairingOpening RelayStore::openPairing(const std::string& lookup, const PendingPairing& pending,
                                       std::size_t mostOpen, std::int64_t now) {
  using Outcome = PairingOpening::Outcome;
  auto rows = _db.run(
      "UPDATE pending SET claimed = 0, mac = $3 WHERE lookup = $1 AND computer_id = $2 "
      "AND expires >= $4 RETURNING expires",
      {lookup, pending.computerId, pending.mac, now});
  // Claimed codes count towards the limit too until they expire. With `mostOpen` at 10 and ten
  // live rows, 10 < 10 fails and nothing is inserted.
  if (rows.empty())
    // "WHERE" before "ON CONFLICT" keeps SQLite from reading the conflict as a join's.
    rows = _db.run(
        "INSERT INTO pending (lookup, computer_id, mac, expires) SELECT $1, $2, $3, $4 "
        "WHERE (SELECT count(*) FROM pending WHERE computer_id = $2 AND expires >= $5) < $6 "
        "ON CONFLICT (lookup) DO NOTHING RETURNING expires",
        {lookup, pending.computerId, pending.mac, pending.expires, now,
         static_cast<std::int64_t>(mostOpen)});
  if (!rows.empty()) return {Outcome::opened, number(rows[0][0])};
  // An existing lookup takes precedence: if the computer is also at its limit, the answer is still
  // `inUse`.
  const bool known = !_db.run("SELECT 1 FROM pending WHERE lookup = $1", {lookup}).empty();
  return {known ? Outcome::inUse : Outcome::tooMany, 0};
}

// Test and claim are one update, so of two claims only the first gets a row. The row itself stays,
// which keeps the lookup taken and lets its computer reopen it.
std::optional<PendingPairing> RelayStore::claimPairing(const std::string& lookup,
                                                       std::int64_t now) {
  auto rows = _db.run(
      "UPDATE pending SET claimed = 1 WHERE lookup = $1 AND claimed = 0 AND "
      "expires >= $2 RETURNING computer_id, mac, expires",
      {lookup, now});
  if (rows.empty()) return std::nullopt;
  return PendingPairing{rows[0][0], rows[0][1], number(rows[0][2])};
}

void RelayStore::pair(const std::string& appKey, const std::string& computerId) {
  _db.run("INSERT INTO pairings (app_key, computer_id) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          {appKey, computerId});
}

bool RelayStore::isPaired(const std::string& appKey, const std::string& computerId) {
  return !_db.run("SELECT 1 FROM pairings WHERE app_key = $1 AND computer_id = $2",
                  {appKey, computerId})
              .empty();
}

// The join needs both rows, so a pairing whose computer is not filed also gives none; `prune`
// therefore spares paired computers.
std::optional<Computer> RelayStore::pairedComputer(const std::string& appKey,
                                                   const std::string& computerId) {
  auto rows = _db.run(
      "SELECT c.id, c.key, c.name, c.last_seen FROM pairings p JOIN computers c "
      "ON c.id = p.computer_id WHERE p.app_key = $1 AND p.computer_id = $2",
      {appKey, computerId});
  if (rows.empty()) return std::nullopt;
  return Computer{rows[0][0], rows[0][1], rows[0][2], number(rows[0][3])};
}

bool RelayStore::hasPairing(const std::string& appKey, const std::string& computerId) {
  return !_db.run("SELECT 1 FROM pairings WHERE app_key = $1 OR computer_id = $2 LIMIT 1",
                  {appKey, computerId})
              .empty();
}

bool RelayStore::unpair(const std::string& appKey, const std::string& computerId) {
  return !_db.run("DELETE FROM pairings WHERE app_key = $1 AND computer_id = $2 RETURNING 1",
                  {appKey, computerId})
              .empty();
}

// Counting and inserting in one statement keeps the limit exact. With a limit of 64, a mailbox
// holding 63 live messages accepts one more and then refuses. Expired messages not yet pruned take
// up no room.
bool RelayStore::post(const std::string& recipient, const MailMessage& message,
                      std::int64_t expires, std::size_t limit, std::int64_t now) {
  return !_db.run(
                 "INSERT INTO messages (recipient, session, sender, payload, expires) "
                 "SELECT $1, $2, $3, $4, $5 WHERE (SELECT count(*) FROM messages "
                 "WHERE recipient = $1 AND expires >= $6) < $7 RETURNING 1",
                 {recipient, message.session, message.from, message.payload, expires, now,
                  static_cast<std::int64_t>(limit)})
              .empty();
}

// Selecting and deleting are one statement, so a message is handed over once. Expired messages are
// passed over and left to `prune`.
std::vector<MailMessage> RelayStore::take(const std::string& recipient, std::size_t limit,
                                          std::int64_t now) {
  auto rows = _db.run(
      "DELETE FROM messages WHERE seq IN (SELECT seq FROM messages WHERE recipient = $1 "
      "AND expires >= $2 ORDER BY seq LIMIT $3) RETURNING seq, session, sender, payload",
      {recipient, now, static_cast<std::int64_t>(limit)});
  // `RETURNING` promises no order, whatever the inner `ORDER BY` says. The comparison is numeric
  // because as text "10" would come before "9".
  std::sort(rows.begin(), rows.end(),
            [](const SqlRow& a, const SqlRow& b) { return number(a[0]) < number(b[0]); });
  std::vector<MailMessage> messages;
  // Column 0 is the `seq` used for sorting; the other three follow the field order of
  // `MailMessage`, so the `RETURNING` list and that struct must change together.
  for (auto& row : rows)
    messages.push_back({std::move(row[1]), std::move(row[2]), std::move(row[3])});
  return messages;
}

// Uses the same expiry test as `take`, so that mail reported here is mail `take` would hand over
// at the same `now`.
bool RelayStore::hasMail(const std::string& recipient, std::int64_t now) {
  return !_db.run("SELECT 1 FROM messages WHERE recipient = $1 AND expires >= $2 LIMIT 1",
                  {recipient, now})
              .empty();
}

// Expired messages must go before the computers are looked at, since any message left for a
// computer's key keeps its row. Pending codes outlive their expiry here, so that check compares
// `expires` itself, and a code kept only to block its lookup does not hold the computer.
void RelayStore::prune(std::int64_t now, std::int64_t seenSince) {
  _db.run("DELETE FROM nonces WHERE expires < $1", {now});
  _db.run("DELETE FROM messages WHERE expires < $1", {now});
  _db.run("DELETE FROM pending WHERE expires < $1", {now - kPendingKeptAfterExpiry});
  // A computer that comes back after this opens a code again, which files it anew.
  _db.run(
      "DELETE FROM computers WHERE last_seen < $1 "
      "AND NOT EXISTS (SELECT 1 FROM pairings WHERE pairings.computer_id = computers.id) "
      "AND NOT EXISTS (SELECT 1 FROM pending WHERE pending.computer_id = computers.id "
      "AND pending.expires >= $2) "
      "AND NOT EXISTS (SELECT 1 FROM messages WHERE messages.recipient = computers.key)",
      {seenSince, now});
}

}  // namespace hv::relay

// The relay's view of its database: statements with numbered parameters, rows of text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "server/relay/database_error.h"

namespace hv::relay {

using SqlValue = std::variant<std::int64_t, std::string>;
using SqlRow = std::vector<std::string>;

/// One connection. Parameters are written $1, $2, … in the order they first appear; every
/// column comes back as text (an SQL null as empty text). Raises `DatabaseError`, and then
/// stays usable: a later statement may succeed once the database is back.
class Database {
 public:
  virtual ~Database() = default;
  virtual std::vector<SqlRow> run(const std::string& sql,
                                  const std::vector<SqlValue>& parameters = {}) = 0;
  /// The words of this database's dialect that differ: a 64-bit integer column, and an
  /// integer key that numbers rows in the order they were made.
  virtual std::string integerType() const = 0;
  virtual std::string rowNumberKey() const = 0;
  /// What follows a table's definition to keep its rows in the order of its primary key
  /// alone (one tree to write instead of two), where the dialect has it; else nothing.
  virtual std::string keyOrderedTable() const = 0;
  /// The statement that opens a transaction which will write, taking the write lock at once
  /// where the dialect would otherwise take it at the first write.
  virtual std::string beginWriting() const = 0;
  /// Runs the statements of `schema` (each makes a table only when it is missing); several
  /// processes may do so at once.
  virtual void createTables(const std::string& schema) = 0;
};

}  // namespace hv::relay

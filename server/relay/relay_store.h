// All of the relay's state, kept in its database so a restart or a second process loses
// nothing: seen nonces, computers with their presence, pending pairings (by lookup hash
// only), pairings and mailboxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/relay/database.h"

namespace hv::relay {

struct Computer {
  std::string id, key, name;
  std::int64_t lastSeen = 0;
};

struct PendingPairing {
  std::string computerId, mac;
  std::int64_t expires = 0;
};

struct MailMessage {
  std::string session, from, payload;
};

/// What came of opening a pairing code.
struct PairingOpening {
  enum class Outcome {
    opened,
    /// The lookup was opened before by another computer, or has expired.
    inUse,
    /// The computer already has as many codes open as it may.
    tooMany,
  };
  Outcome outcome = Outcome::opened;
  /// When an opened code expires.
  std::int64_t expires = 0;
};

/// The relay's state over one database connection. Times are Unix seconds. Raises
/// `DatabaseError`. Single-threaded.
class RelayStore {
 public:
  explicit RelayStore(Database& database);

  /// A transaction for writes that stand or fall together: rolled back when destroyed
  /// before `commit()`. Nothing else may run on the store's database meanwhile.
  class Transaction {
   public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

   private:
    Database& _db;
    bool _open = true;
  };
  Transaction transaction() { return Transaction(_db); }

  /// Records a nonce of `key` until `expires`; false when it was seen already.
  bool rememberNonce(const std::string& key, const std::string& nonce, std::int64_t expires);

  /// Files a computer under `id` with its key and name (a new name replaces the old).
  void saveComputer(const Computer& computer);
  std::optional<Computer> computerById(const std::string& id);
  std::optional<Computer> computerByKey(const std::string& key);
  void markSeen(const std::string& key, std::int64_t now);

  /// Opens a pairing for `lookup`. The computer that opened a lookup may open it again
  /// until it expires, so that it can be claimed once more (the expiry stays); any other
  /// opening of a lookup ever opened before is refused as in use. A new lookup is refused
  /// while the computer has `mostOpen` codes that have not expired.
  PairingOpening openPairing(const std::string& lookup, const PendingPairing& pending,
                             std::size_t mostOpen, std::int64_t now);
  /// Claims the open pairing of `lookup`: once, and only before it expires.
  std::optional<PendingPairing> claimPairing(const std::string& lookup, std::int64_t now);

  void pair(const std::string& appKey, const std::string& computerId);
  bool isPaired(const std::string& appKey, const std::string& computerId);
  /// The computer `computerId` when the app is paired with it, else none.
  std::optional<Computer> pairedComputer(const std::string& appKey, const std::string& computerId);
  /// Whether `appKey` is paired with any computer or `computerId` with any app.
  bool hasPairing(const std::string& appKey, const std::string& computerId);
  /// Forgets the pairing; false when there was none.
  bool unpair(const std::string& appKey, const std::string& computerId);

  /// Leaves a message for `recipient` (a key) unless `limit` messages already wait there.
  bool post(const std::string& recipient, const MailMessage& message, std::int64_t expires,
            std::size_t limit, std::int64_t now);
  /// Hands over, oldest first, at most `limit` of the messages waiting for `recipient`,
  /// and removes them.
  std::vector<MailMessage> take(const std::string& recipient, std::size_t limit, std::int64_t now);
  bool hasMail(const std::string& recipient, std::int64_t now);

  /// Drops what has expired: nonces, old messages, pending pairings a day after expiry;
  /// and computers nobody needs: not paired, with no open code and no mail waiting, and
  /// not seen since `seenSince`.
  void prune(std::int64_t now, std::int64_t seenSince);

 private:
  Database& _db;
};

}  // namespace hv::relay

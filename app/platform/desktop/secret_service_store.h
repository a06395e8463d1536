// The desktop secret store: the Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret, and memory for the rest of the run when no such service answers.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>

#include "app/async/scheduler.h"
#include "app/platform/secret_store.h"

namespace hv::platform {

/// Keeps each secret as one keyring item of the schema `kSchemaName`, found by its "name"
/// attribute and labelled "Harmovia: <name>". Every call to the service is cancelled after
/// the answer limit, because a locked keyring on a desktop can wait forever on a prompt
/// nobody sees.
///
/// When a call finds no Secret Service (no session bus, nobody owns the service name, or no
/// answer in time), the store prints one diagnostic line and from then on keeps secrets in
/// memory only, until it is destroyed; it never asks the service again. Memory is then the
/// whole truth for the run:
/// - the call that met the failure completes against memory: a write keeps its value there,
///   a read finds what memory holds (none before any write), a remove forgets the name;
/// - values stored in the keyring before the switch are not read back in this run (they
///   stay in the keyring for the next one), and a remove after the switch cannot reach them;
/// - a call still in flight when another one triggers the switch stops waiting for the
///   service at once and is also applied to memory.
/// Secrets never go to the preferences or any file; memory copies are wiped when dropped.
///
/// Other failures (a locked collection, a refused store, a broken reply) raise
/// std::runtime_error with a plain sentence that never contains the secret.
/// Loop thread only; the store must outlive the tasks it returns.
class SecretServiceStore final : public SecretStore {
 public:
  static constexpr const char* kSchemaName = "org.harmovia.Harmovia.Secret";
  static constexpr const char* kNameAttribute = "name";
  static constexpr const char* kLabelPrefix = "Harmovia: ";
  static constexpr const char* kUnavailableLine =
      "Secret Service unavailable ({reason}): secrets are kept in memory until Harmovia closes";
  static constexpr Duration kDefaultAnswerLimit = std::chrono::seconds(5);

  /// `answerLimit` bounds every call to the Secret Service.
  explicit SecretServiceStore(Duration answerLimit = kDefaultAnswerLimit);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  Task<std::optional<std::string>> read(std::string name) override;
  Task<void> write(std::string name, std::string value) override;
  Task<void> remove(std::string name) override;

  /// Whether the store gave up on the Secret Service for this run.
  bool keepsSecretsInMemory() const noexcept override { return _inMemory; }

 private:
  void onServiceFailure(bool noService, const std::string& reason, const char* whatFailed,
                        const std::string& name);
  void switchToMemory(const std::string& reason);
  std::string noAnswerReason() const;
  std::optional<std::string> readMemory(const std::string& name) const;
  void writeMemory(const std::string& name, std::string& value);
  void removeMemory(const std::string& name) noexcept;

  Duration _answerLimit;
  bool _inMemory = false;
  // One entry per call waiting on the service: ends that call as if the service were gone.
  std::list<std::function<void()>> _waitingCalls;
  std::map<std::string, std::string> _memory;
};

}  // namespace hv::platform

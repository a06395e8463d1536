#include "app/platform/desktop/secret_service_store.h"

#include <libsecret/secret.h>
#include <string.h>

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/platform/gio/gio_call.h"

namespace hv::platform {

namespace {

constexpr const char* kReadFailed = "The keyring could not give back the secret";
constexpr const char* kWriteFailed = "The keyring did not save the secret";
constexpr const char* kRemoveFailed = "The keyring did not remove the secret";

const SecretSchema* harmoviaSchema() {
  static const SecretSchema schema = {
      SecretServiceStore::kSchemaName,
      SECRET_SCHEMA_NONE,
      {{SecretServiceStore::kNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

/// Overwrites a copy of a secret before its memory is given back.
void wipe(std::string& text) noexcept {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { wipe(text); }
};

/// A failed call to the Secret Service, classified while the GError is at hand.
class ServiceCallFailed : public std::runtime_error {
 public:
  ServiceCallFailed(std::string reason, bool serviceMissing)
      : std::runtime_error(std::move(reason)), noService(serviceMissing) {}
  bool noService;
};

/// Whether an error means there is no Secret Service to talk to, as opposed to a service
/// that answered and refused.
bool meansNoService(const GError* error) {
  // Connection-level failures: no bus address, a refused or closed socket, and the
  // cancellation that ends a call past its limit. Error replies whose name GIO does not
  // know arrive as G_IO_ERROR_DBUS_ERROR: those are answers.
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_DBUS_ERROR;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    // Something owns the name without speaking the Secret Service protocol.
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    // The bus could not start the service it knows of.
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

/// Takes `error` (transfer full) and turns it into the exception a waiting call receives.
std::exception_ptr toFailure(GError* error) {
  GErrorPtr owned(error);
  g_dbus_error_strip_remote_error(owned.get());
  return std::make_exception_ptr(
      ServiceCallFailed(errorMessage(owned.get()), meansNoService(owned.get())));
}

std::string failureSentence(const char* whatFailed, const std::string& name,
                            const std::string& reason) {
  return std::string(whatFailed) + " “" + name + "” (" + reason + ").";
}

/// Lists a call as waiting on the service for as long as it lives. Releasing it (when the
/// store switches to memory) fails the call as if there were no service and cancels what
/// GIO still does for it. Declare as a named local: it must not live in a co_await
/// expression.
class WaitingCall {
 public:
  using List = std::list<std::function<void()>>;

  template <class T>
  WaitingCall(List& list, const std::shared_ptr<GioCall<T>>& call)
      : _list(list), _entry(list.insert(list.end(), [weak = std::weak_ptr(call)] {
          if (const auto waiting = weak.lock()) {
            waiting->result.fail(std::make_exception_ptr(
                ServiceCallFailed("the store keeps secrets in memory now", true)));
            g_cancellable_cancel(waiting->cancellable.get());
          }
        })) {}
  ~WaitingCall() { _list.erase(_entry); }
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;

 private:
  List& _list;
  List::iterator _entry;
};

using LookupCall = GioCall<std::optional<std::string>>;
using VoidCall = GioCall<void>;

std::shared_ptr<LookupCall> newLookupCall() {
  return LookupCall::make(GObjectPtr<GCancellable>(g_cancellable_new()));
}
std::shared_ptr<VoidCall> newVoidCall() {
  return VoidCall::make(GObjectPtr<GCancellable>(g_cancellable_new()));
}

// libsecret calls these also after a cancel; each frees the call's state it was given.

void onLookupDone(GObject*, GAsyncResult* result, gpointer data) {
  auto call = LookupCall::fromUserData(data);
  GError* error = nullptr;
  SecretValuePtr value(secret_password_lookup_binary_finish(result, &error));
  if (error) {
    call->result.fail(toFailure(error));
  } else if (!value) {
    call->result.complete(std::nullopt);
  } else {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    call->result.complete(std::optional<std::string>(std::in_place, bytes, length));
  }
}

void onStoreDone(GObject*, GAsyncResult* result, gpointer data) {
  auto call = VoidCall::fromUserData(data);
  GError* error = nullptr;
  if (secret_password_store_finish(result, &error))
    call->result.complete();
  else
    call->result.fail(toFailure(error));
}

void onClearDone(GObject*, GAsyncResult* result, gpointer data) {
  auto call = VoidCall::fromUserData(data);
  GError* error = nullptr;
  // False without an error only says there was nothing to remove.
  secret_password_clear_finish(result, &error);
  if (error)
    call->result.fail(toFailure(error));
  else
    call->result.complete();
}

}  // namespace

SecretServiceStore::SecretServiceStore(Duration answerLimit) : _answerLimit(answerLimit) {}

SecretServiceStore::~SecretServiceStore() {
  for (auto& entry : _memory) wipe(entry.second);
}

Task<std::optional<std::string>> SecretServiceStore::read(std::string name) {
  if (!_inMemory) {
    try {
      auto call = newLookupCall();
      const WaitingCall waiting(_waitingCalls, call);
      secret_password_lookup(harmoviaSchema(), call->cancellable.get(), onLookupDone,
                             call->userData(), kNameAttribute, name.c_str(), nullptr);
      auto found = co_await awaitGioCall(call, _answerLimit);
      if (!_inMemory) co_return found;
      if (found) wipe(*found);
    } catch (const TimeoutError&) {
      switchToMemory(noAnswerReason());
    } catch (const ServiceCallFailed& failure) {
      onServiceFailure(failure.noService, failure.what(), kReadFailed, name);
    }
  }
  co_return readMemory(name);
}

Task<void> SecretServiceStore::write(std::string name, std::string value) {
  WipeOnExit wipeValue{value};
  if (!_inMemory) {
    try {
      auto call = newVoidCall();
      const WaitingCall waiting(_waitingCalls, call);
      // libsecret copies the value into memory that is never swapped and wiped when freed.
      SecretValuePtr secret(
          secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
      const std::string label = kLabelPrefix + name;
      secret_password_store_binary(harmoviaSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.get(), call->cancellable.get(), onStoreDone,
                                   call->userData(), kNameAttribute, name.c_str(), nullptr);
      secret.reset();
      co_await awaitGioCall(call, _answerLimit);
      if (!_inMemory) co_return;
    } catch (const TimeoutError&) {
      switchToMemory(noAnswerReason());
    } catch (const ServiceCallFailed& failure) {
      onServiceFailure(failure.noService, failure.what(), kWriteFailed, name);
    }
  }
  writeMemory(name, value);
}

Task<void> SecretServiceStore::remove(std::string name) {
  if (!_inMemory) {
    try {
      auto call = newVoidCall();
      const WaitingCall waiting(_waitingCalls, call);
      secret_password_clear(harmoviaSchema(), call->cancellable.get(), onClearDone,
                            call->userData(), kNameAttribute, name.c_str(), nullptr);
      co_await awaitGioCall(call, _answerLimit);
      if (!_inMemory) co_return;
    } catch (const TimeoutError&) {
      switchToMemory(noAnswerReason());
    } catch (const ServiceCallFailed& failure) {
      onServiceFailure(failure.noService, failure.what(), kRemoveFailed, name);
    }
  }
  removeMemory(name);
}

void SecretServiceStore::onServiceFailure(bool noService, const std::string& reason,
                                          const char* whatFailed, const std::string& name) {
  // A refusal that arrives after another call switched to memory changes nothing: memory
  // answers for the rest of the run.
  if (!noService && !_inMemory) throw std::runtime_error(failureSentence(whatFailed, name, reason));
  switchToMemory(reason);
}

void SecretServiceStore::switchToMemory(const std::string& reason) {
  // Several calls can fail together (they all wait out the same silent service); the
  // first one switches and tells.
  if (_inMemory) return;
  _inMemory = true;
  // The calls still waiting gain nothing from the service any more. Failing a call only
  // queues its resumption, so no entry leaves the list during this walk.
  for (const auto& release : _waitingCalls) release();
  std::string line = kUnavailableLine;
  const std::string placeholder = "{reason}";
  line.replace(line.find(placeholder), placeholder.size(), reason);
  printDiagnostic(line);
}

std::string SecretServiceStore::noAnswerReason() const {
  const double seconds = std::chrono::duration<double>(_answerLimit).count();
  char text[64];
  std::snprintf(text, sizeof text, "no answer within %g s", seconds);
  return text;
}

std::optional<std::string> SecretServiceStore::readMemory(const std::string& name) const {
  const auto found = _memory.find(name);
  if (found == _memory.end()) return std::nullopt;
  return found->second;
}

void SecretServiceStore::writeMemory(const std::string& name, std::string& value) {
  std::string& kept = _memory[name];
  wipe(kept);
  kept.swap(value);
}

void SecretServiceStore::removeMemory(const std::string& name) noexcept {
  const auto found = _memory.find(name);
  if (found == _memory.end()) return;
  wipe(found->second);
  _memory.erase(found);
}

}  // namespace hv::platform

// Opening a TCP connection with GIO, straight to the host (no proxy).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv::platform {

/// Makes the caller's own error from the system's message.
using ConnectFailure = std::function<std::exception_ptr(const std::string& message)>;

/// Resolves `host` and connects to `port` without blocking the loop; abandoning the wait
/// cancels both. Failures, a bad port included, are raised as `failure` makes them; a
/// passed `limit` raises `TimeoutError`.
Task<GObjectPtr<GSocketConnection>> connectTcp(std::string host, int port,
                                               std::optional<Duration> limit,
                                               ConnectFailure failure);

}  // namespace hv::platform

// harmovia-server pair: a pairing code from the running companion, for computers without a
// browser.
#pragma once

#include <string>

#include "app/async/task.h"
#include "app/platform/http_client.h"
#include "server/companion/pairing_codes.h"

namespace hv::companion {

/// Asks the companion whose page is on 127.0.0.1:`port` for a code, as its page does.
/// Raises `CompanionError` when no companion answers there or it cannot make a code.
Task<ShownCode> askForPairingCode(platform::HttpClient& http, int port);

}  // namespace hv::companion

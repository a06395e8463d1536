// harmovia-server pair: a pairing code from the running companion, for computers without a
// browser.
#pragma once

#include <filesystem>
#include <string>

#include "app/async/task.h"
#include "app/platform/crypto.h"
#include "app/platform/http_client.h"
#include "server/companion/pairing_codes.h"

namespace hv::companion {

/// The file in the data folder with the running companion's secret for this command.
inline constexpr const char* kCommandSecretFileName = "command.secret";

/// A new secret for this run's command line, written to `file` readable by its owner only,
/// so only the companion's own user (and root) can ask for codes without the page. Raises
/// `CompanionError` when it cannot be written. Blocking.
std::string makeCommandSecret(const std::filesystem::path& file, const platform::Crypto& crypto);

/// Asks the companion whose page is on 127.0.0.1:`port` for a code, with the secret it
/// keeps in `dataFolder`. Raises `CompanionError` when the secret cannot be read, no
/// companion answers there, it refuses or it cannot make a code.
Task<ShownCode> askForPairingCode(platform::HttpClient& http, int port,
                                  std::filesystem::path dataFolder);

}  // namespace hv::companion

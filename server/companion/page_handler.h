// What the companion's own page shows and what its buttons do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "server/companion/paired_devices.h"
#include "server/companion/pairing_codes.h"

namespace hv::companion {

struct MusicFolderLine {
  std::string path;
  std::size_t songs = 0;
  /// False when the last scan did not find the folder.
  bool found = true;
};

/// Everything the page shows, at one moment.
struct PageState {
  std::string name;
  std::vector<MusicFolderLine> folders;
  std::size_t songs = 0;
  bool scanning = false;
  /// Unix seconds.
  std::optional<std::int64_t> lastScan;
  /// None until the relay was first asked.
  std::optional<bool> relayReachable;
  std::string relayProblem;
  /// The relay this computer uses when it is not the built-in one, else empty: devices
  /// then pair through a link that names it.
  std::string customRelay;
  std::vector<PairedDevice> devices;
};

/// The companion as its page sees it. Loop thread only.
class PageHandler {
 public:
  virtual ~PageHandler() = default;
  virtual PageState pageState() const = 0;
  /// Raises `RelayException` when the relay cannot open a code.
  virtual Task<ShownCode> showPairingCode() = 0;
  /// Forgets the device here and unpairs it at the relay.
  virtual Task<void> removeDevice(std::string key) = 0;
};

}  // namespace hv::companion

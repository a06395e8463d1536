// The one-time codes that pair an app with this computer.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "app/async/async_event.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/computer/poster/wall_clock.h"
#include "app/platform/crypto.h"
#include "server/companion/companion_relay.h"
#include "server/companion/mailbox.h"
#include "server/companion/paired_devices.h"

namespace hv::companion {

/// A code as the person at the computer reads it.
struct ShownCode {
  /// XXXX-XXXX-XXXX-XXXX.
  std::string grouped;
  /// Whole minutes it stays valid, rounded up.
  int minutesLeft = 0;
  /// The pairing link that names this computer's relay, when it is not the built-in one.
  std::string pairingLink;
};

/// Shows one code at a time, opened at the relay with only its lookup and this computer's
/// MAC. When an app claims it, the relay's notice is checked against the code: a matching
/// app is paired (and the code is used up); any other is unpaired at the relay and the
/// code opened again for the app it was meant for, until it expires. Loop thread only.
class PairingCodes {
 public:
  /// `unixSeconds` dates the devices it pairs.
  PairingCodes(CompanionRelay& relay, const platform::Crypto& crypto, PairedDevices& devices,
               std::string name, WallClock unixSeconds);

  /// The open code while more than a minute of it is left, else a new one opened at the
  /// relay. Calls that overlap share one opening. Raises `RelayException`.
  Task<ShownCode> show();
  /// The relay's notice that an app claimed a code ("pair" from anyone).
  Task<void> onClaim(MailMessage notice);

 private:
  struct OpenCode {
    std::string code;
    std::string lookup;
    std::array<std::uint8_t, 32> macKey;
    TimePoint expires;
  };

  Task<void> _attemptOpen();
  /// Opens `code` at the relay; gives when it expires.
  Task<TimePoint> _openAtRelay(const OpenCode& code);
  ShownCode _shown(const OpenCode& code) const;

  CompanionRelay& _relay;
  const platform::Crypto& _crypto;
  PairedDevices& _devices;
  std::string _name;
  WallClock _unixSeconds;
  std::optional<OpenCode> _code;
  bool _opening = false;
  std::exception_ptr _openFailure;
  AsyncEvent _openEnded;
  // Last, so an opening ends before the members it uses go.
  TaskScope _work;
};

}  // namespace hv::companion

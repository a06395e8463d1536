// The pairing link a computer shows when it uses a relay other than the built-in one:
// "harmovia://pair?code=…&relay=…", so a device pairs through that relay without any
// setting being edited by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv {

/// The link for `code` through `relayUrl`, both percent-encoded completely.
std::string pairingLink(std::string_view code, std::string_view relayUrl);

/// The relay a pairing link names, decoded; none when `text` is no link or names none.
std::optional<std::string> relayOfPairingLink(std::string_view text);

/// Whether a device may pair through `relayUrl`: an "https://" relay, or "http://" on a
/// loopback address (a relay on the same machine, where nothing travels over a network).
bool acceptableRelay(std::string_view relayUrl);

/// The sentence for a pairing link whose relay is not acceptable.
inline constexpr const char* kRelayNotAccepted =
    "That pairing link names a relay server that isn’t secure. Only a relay address starting "
    "with https:// can be used.";

}  // namespace hv

// How a connection's ICE agent finds its addresses.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

namespace hv::webrtc {

/// The ICE settings of one connection, chosen when it is made (the network may have changed
/// since the last one).
struct IceSettings {
  /// webrtcbin's form of the STUN server, "stun://host:port"; none without one.
  std::optional<std::string> stunServer;
  /// The addresses to gather candidates on; empty lets libnice find them.
  std::vector<std::string> localAddresses;

  /// The settings for STUN servers given as "stun:host:port" and the addresses a caller
  /// fixed (none: libnice's own, or 127.0.0.1 when only loopback is up, which libnice
  /// skips). libnice asks one STUN server: the first entry. Throws `std::invalid_argument`
  /// for an entry of another form.
  static IceSettings choose(const std::vector<std::string>& stunServers,
                            std::vector<std::string> localAddresses);

  /// Configures a webrtcbin that has not started gathering.
  void applyTo(GstElement* webrtcbin) const;
};

}  // namespace hv::webrtc

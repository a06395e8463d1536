// How a connection's ICE agent finds its addresses.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/peer_connection.h"

namespace hv::webrtc {

/// The ICE settings of one connection, chosen when it is made (the network may have changed
/// since the last one).
struct IceSettings {
  /// webrtcbin's form of the STUN server, "stun://host:port"; none without one.
  std::optional<std::string> stunServer;
  /// webrtcbin's form of each TURN server, "turn://user:password@host:port?transport=…"
  /// with user and password percent-encoded.
  std::vector<std::string> turnServers;
  /// The addresses to gather candidates on; empty lets libnice find them.
  std::vector<std::string> localAddresses;

  /// The settings for `servers` and the addresses a caller fixed (none: libnice's own, or
  /// 127.0.0.1 when only loopback is up, which libnice skips). libnice asks one STUN
  /// server: the entry at the servers' index, or none when a UDP TURN server is given,
  /// which reports the public address itself. Throws `std::invalid_argument` for an entry
  /// of another form.
  static IceSettings choose(const platform::IceServers& servers,
                            std::vector<std::string> localAddresses);

  /// Configures a webrtcbin that has not started gathering.
  void applyTo(GstElement* webrtcbin) const;
};

/// The libnice agent inside `webrtcbin`'s ICE object (a NiceAgent); none when it has none.
platform::GObjectPtr<GObject> niceAgentOf(GstElement* webrtcbin);

/// `text` with every byte but letters, digits and "-._~" written as %XX: the user and
/// password of a TURN URI, which webrtcbin decodes once.
std::string percentEncoded(std::string_view text);

}  // namespace hv::webrtc

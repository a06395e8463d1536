#include "plugins/webrtc/gst/ice_settings.h"

#include <nice/interfaces.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "app/platform/gio/gobject_ptr.h"
#include "app/platform/turn_uri.h"

namespace hv::webrtc {
namespace {

constexpr std::string_view kStunScheme = "stun:";

// "stun:host:port" as webrtcbin takes it, "stun://host:port".
std::string stunUri(std::string_view entry) {
  const auto refuse = [&entry] {
    return std::invalid_argument("not a STUN server of the form stun:host:port: " +
                                 std::string(entry));
  };
  if (!entry.starts_with(kStunScheme)) throw refuse();
  const std::string_view address = entry.substr(kStunScheme.size());
  // The last colon splits host from port, so "[::1]:3478" keeps the colons of its address. A colon
  // at position 0 means an empty host.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) throw refuse();
  const std::string_view port = address.substr(colon + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535)
    throw refuse();
  return "stun://" + std::string(address);
}

// A TURN server with its credentials as webrtcbin takes it: "turn://user:password@host:port",
// the port written out, the transport kept.
std::string turnUri(const platform::TurnServer& server) {
  const auto uri = platform::TurnUri::parse(server.uri);
  std::string written = std::string(uri.secure ? "turns://" : "turn://") +
                        percentEncoded(server.username) + ":" + percentEncoded(server.password) +
                        "@" + uri.host + ":" + std::to_string(uri.port);
  if (!uri.transport.empty()) written += "?transport=" + uri.transport;
  return written;
}

bool onlyLoopbackIsUp() {
  GList* addresses = nice_interfaces_get_local_ips(FALSE);
  // GLib's empty list is a null pointer, and freeing it does nothing.
  const bool none = addresses == nullptr;
  g_list_free_full(addresses, g_free);
  return none;
}

}  // namespace

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

IceSettings IceSettings::choose(const platform::IceServers& servers,
                                std::vector<std::string> localAddresses) {
  IceSettings settings;
  std::vector<std::string> stun;
  for (const auto& entry : servers.stun) stun.push_back(stunUri(entry));
  bool udpTurn = false;
  for (const auto& server : servers.turn) {
    settings.turnServers.push_back(turnUri(server));
    const auto uri = platform::TurnUri::parse(server.uri);
    udpTurn = udpTurn || (!uri.secure && uri.transport != "tcp");
  }
  // libnice learns the public address from a UDP TURN allocation as well. Asked of a STUN
  // server too, on the socket the allocation holds, it never hears that answer and waits
  // out the request: 2.2 s more gathering.
  if (!stun.empty() && !udpTurn)
    settings.stunServer = std::move(stun[servers.stunIndex % stun.size()]);
  if (localAddresses.empty() && onlyLoopbackIsUp()) localAddresses.push_back("127.0.0.1");
  settings.localAddresses = std::move(localAddresses);
  return settings;
}

platform::GObjectPtr<GObject> niceAgentOf(GstElement* webrtcbin) {
  GObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  const platform::GObjectPtr<GObject> iceRef(ice);
  GObject* agent = nullptr;
  if (ice) g_object_get(ice, "agent", &agent, nullptr);
  return platform::GObjectPtr<GObject>(agent);
}

void IceSettings::applyTo(GstElement* webrtcbin) const {
  if (stunServer) g_object_set(webrtcbin, "stun-server", stunServer->c_str(), nullptr);
  for (const auto& turn : turnServers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtcbin, "add-turn-server", turn.c_str(), &added);
    if (!added) throw std::invalid_argument("webrtcbin refused a TURN server");
  }
  GObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  const platform::GObjectPtr<GObject> iceRef(ice);
  const auto agentRef = niceAgentOf(webrtcbin);
  GObject* agent = agentRef.get();
  // UPnP is on by default and asks the router to open ports. Keepalives that want an
  // answer are what tell a peer that vanished: unanswered, they fail the connection.
  g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
  for (const auto& address : localAddresses) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    if (!added) throw std::invalid_argument("not a local address to gather on: " + address);
  }
}

}  // namespace hv::webrtc

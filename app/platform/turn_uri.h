// The TURN server URIs of a WebRTC ICE server list, read once for the relay that hands
// them out and the peer connection that uses them.
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hv::platform {

/// "turn:host[:port][?transport=udp|tcp]" or "turns:host[:port][?transport=tcp]", without
/// user information; an IPv6 host in brackets.
struct TurnUri {
  bool secure = false;
  /// As written, brackets included.
  std::string host;
  /// The port given, else the scheme's own (3478, 5349 for "turns").
  unsigned port = 0;
  /// "udp", "tcp", or empty when not given.
  std::string transport;

  /// Throws `std::invalid_argument` for any other form.
  static TurnUri parse(std::string_view uri) {
    const auto refuse = [uri] {
      return std::invalid_argument(
          "not a TURN server of the form turn:host[:port][?transport=udp|tcp] or "
          "turns:host[:port]: " +
          std::string(uri));
    };
    TurnUri parsed;
    parsed.secure = uri.starts_with("turns:");
    if (!parsed.secure && !uri.starts_with("turn:")) throw refuse();
    std::string_view rest = uri.substr(parsed.secure ? 6 : 5);
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
      const std::string_view query = rest.substr(mark + 1);
      if (query == "transport=tcp")
        parsed.transport = "tcp";
      else if (query == "transport=udp" && !parsed.secure)
        parsed.transport = "udp";
      else
        throw refuse();
      rest = rest.substr(0, mark);
    }
    std::string_view host = rest;
    parsed.port = parsed.secure ? 5349 : 3478;
    const auto bracket = rest.rfind(']');
    const auto colon = rest.rfind(':');
    if (rest.starts_with('[') && bracket == std::string_view::npos) throw refuse();
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      host = rest.substr(0, colon);
      const std::string_view port = rest.substr(colon + 1);
      const auto [end, error] =
          std::from_chars(port.data(), port.data() + port.size(), parsed.port);
      if (error != std::errc{} || end != port.data() + port.size() || parsed.port == 0 ||
          parsed.port > 65535)
        throw refuse();
    }
    if (host.empty() || host == "[]" || host.find_first_of("@/?# ") != std::string_view::npos)
      throw refuse();
    parsed.host = std::string(host);
    return parsed;
  }
};

}  // namespace hv::platform

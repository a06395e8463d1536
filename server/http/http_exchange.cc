/*
 * Looks up a request's header by name and renders its peer address as text, reading the request's
 * fields and changing nothing.
 */
#include "server/http/http_exchange.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>

namespace hv::http {

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && g_ascii_strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  return {};
}

std::string HttpRequest::peerText() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    // The port is kept in network byte order, so ntohs comes before printing.
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  // A peer left zeroed has neither family and gives empty text.
  return {};
}

}  // namespace hv::http

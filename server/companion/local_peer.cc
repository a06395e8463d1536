#include "server/companion/local_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace hv::companion {
namespace {

// One end of a TCP connection: its address as IPv6 (IPv4 mapped into ::ffff:0:0/96, as a
// dual-stack socket shows it) and its port.
struct End {
  std::array<std::uint8_t, 16> address{};
  unsigned port = 0;
  bool operator==(const End&) const = default;
};

End mappedV4(const void* address, unsigned port) {
  End end;
  end.address[10] = end.address[11] = 0xff;
  std::memcpy(end.address.data() + 12, address, 4);
  end.port = port;
  return end;
}

std::optional<End> endOf(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    return mappedV4(&v4.sin_addr, ntohs(v4.sin_port));
  }
  if (address.sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    End end;
    std::memcpy(end.address.data(), &v6.sin6_addr, 16);
    end.port = ntohs(v6.sin6_port);
    return end;
  }
  return std::nullopt;
}

template <class Number>
bool hexNumber(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// An end as the table writes it, "0100007F:1F90": the address as 32-bit words in the
// machine's own byte order, then the port.
std::optional<End> endIn(std::string_view text, bool v6) {
  const auto colon = text.find(':');
  if (colon != (v6 ? 32u : 8u)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t word = 0; word < colon / 8; ++word) {
    std::uint32_t value = 0;
    if (!hexNumber(text.substr(word * 8, 8), value)) return std::nullopt;
    std::memcpy(bytes.data() + word * 4, &value, 4);
  }
  unsigned port = 0;
  if (!hexNumber(text.substr(colon + 1), port)) return std::nullopt;
  if (!v6) return mappedV4(bytes.data(), port);
  End end;
  end.address = bytes;
  end.port = port;
  return end;
}

// The owner of the open socket of `table` whose local end is `client` and remote end
// `server`.
std::optional<uid_t> ownerIn(const std::filesystem::path& table, bool v6, const End& client,
                             const End& server) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    uid_t uid = 0;
    unsigned long timeout = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    // A socket closed by its program lingers without an owner and shows the user 0.
    if (inode == 0) continue;
    if (endIn(local, v6) == client && endIn(remote, v6) == server) return uid;
  }
  return std::nullopt;
}

}  // namespace

LocalPeer::LocalPeer(uid_t owner, std::filesystem::path tables)
    : _owner(owner), _tables(std::move(tables)) {}

std::optional<uid_t> LocalPeer::userAt(const sockaddr& server, const sockaddr& client) const {
  const auto serverEnd = endOf(server);
  const auto clientEnd = endOf(client);
  if (!serverEnd || !clientEnd) return std::nullopt;
  if (auto user = ownerIn(_tables / "tcp", false, *clientEnd, *serverEnd)) return user;
  return ownerIn(_tables / "tcp6", true, *clientEnd, *serverEnd);
}

bool LocalPeer::mayUse(const sockaddr& server, const sockaddr& client) const {
  const auto user = userAt(server, client);
  return user && (*user == _owner || *user == 0);
}

bool LocalPeer::mayUse(GSocketAddress* server, GSocketAddress* client) const {
  if (!server || !client) return false;
  sockaddr_storage serverAddress{}, clientAddress{};
  if (!g_socket_address_to_native(server, &serverAddress, sizeof serverAddress, nullptr) ||
      !g_socket_address_to_native(client, &clientAddress, sizeof clientAddress, nullptr))
    return false;
  return mayUse(reinterpret_cast<const sockaddr&>(serverAddress),
                reinterpret_cast<const sockaddr&>(clientAddress));
}

}  // namespace hv::companion

#include "server/companion/local_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// What the kernel says of one socket: its owner, no owner (none such open), or nothing
// known (no socket diagnostics here).
using KernelAnswer = std::optional<std::optional<uid_t>>;

// Asks the kernel for exactly the socket whose local end is `client` and remote end
// `server` (sock_diag, as ss does): one small message, however many sockets the machine
// holds. The tables in /proc list every socket, and a page answering many clients would
// read thousands of lines per request.
KernelAnswer askKernel(int family, const End& client, const End& server) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  const timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  auto& request = message.request;
  request.sdiag_family = static_cast<std::uint8_t>(family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = htons(static_cast<std::uint16_t>(client.port));
  request.id.idiag_dport = htons(static_cast<std::uint16_t>(server.port));
  if (family == AF_INET) {
    std::memcpy(request.id.idiag_src, client.address.data() + 12, 4);
    std::memcpy(request.id.idiag_dst, server.address.data() + 12, 4);
  } else {
    std::memcpy(request.id.idiag_src, client.address.data(), 16);
    std::memcpy(request.id.idiag_dst, server.address.data(), 16);
  }
  request.id.idiag_cookie[0] = request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  KernelAnswer answer;
  alignas(nlmsghdr) char reply[8192];
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, got)) {
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error == -ENOENT) answer.emplace();  // no such socket
      } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A socket closed by its program lingers without an owner and shows the user 0.
        answer.emplace();
        if (found->idiag_inode != 0) *answer = found->idiag_uid;
      }
    }
  }
  close(fd);
  return answer;
}

bool isMappedV4(const End& end) {
  static constexpr std::array<std::uint8_t, 12> kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(kPrefix.begin(), kPrefix.end(), end.address.begin());
}

}  // namespace

LocalPeer::LocalPeer(uid_t owner, std::filesystem::path tables)
    : _owner(owner), _tables(std::move(tables)) {}

std::optional<uid_t> LocalPeer::userAt(const sockaddr& server, const sockaddr& client) const {
  const auto serverEnd = endOf(server);
  const auto clientEnd = endOf(client);
  if (!serverEnd || !clientEnd) return std::nullopt;
  if (_tables == kKernelTables) {
    // An IPv4 client's socket is found as IPv4; a dual-stack one's as IPv6.
    if (isMappedV4(*clientEnd) && isMappedV4(*serverEnd))
      if (auto answer = askKernel(AF_INET, *clientEnd, *serverEnd); answer && *answer)
        return *answer;
    if (auto answer = askKernel(AF_INET6, *clientEnd, *serverEnd)) return *answer;
  }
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

// Telling who a loopback client is from tables written as the kernel writes
// /proc/net/tcp and /proc/net/tcp6.
#include "server/companion/local_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace hv::companion {
namespace {

// Writes kernel-style socket tables into a temporary folder and asks LocalPeer which user owns the
// client's end of a connection to the page. Small builders turn an address and port into a socket
// structure for the question and into hex text for the table, so both describe the same
// connection. The cases then check the user found and whether that user may use the page, and a
// folder without tables is tried last.
constexpr unsigned kPagePort = 7790;

sockaddr_in v4(const char* address, unsigned port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &end.sin_addr);
  return end;
}

// The result refers to the caller's own structure, so that must live as long as the reference is
// used.
const sockaddr& asAddress(const sockaddr_in& end) {
  return reinterpret_cast<const sockaddr&>(end);
}

// An address as the table shows it: 32-bit words in this machine's byte order, in hex.
std::string tableAddress(const void* bytes, std::size_t size, unsigned port) {
  std::string text;
  for (std::size_t word = 0; word < size / 4; ++word) {
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const std::uint8_t*>(bytes) + word * 4, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", value);
    text += hex;
  }
  // The port is in host order here, unlike in v4(): 7790 becomes 1E6E.
  char portText[6];
  std::snprintf(portText, sizeof portText, "%04X", port);
  return text + ":" + portText;
}

std::string row(int slot, const std::string& local, const std::string& remote, const char* state,
                unsigned uid, unsigned long inode) {
  return "  " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + " 0 " +
         std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(LocalPeerTest, TheClientIsToldByTheOwnerOfItsOwnOpenSocket) {
  test::TempFolder tables;
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  auto end4 = [&](unsigned port) { return tableAddress(&loopback, 4, port); };
  // A dual-stack socket shows 127.0.0.1 as ::ffff:127.0.0.1.
  in6_addr mapped{};
  mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &loopback, 4);
  auto end6 = [&](unsigned port) { return tableAddress(&mapped, 16, port); };
  const std::string page4 = end4(kPagePort), page6 = end6(kPagePort);
  // The temporary stream closes at the end of this statement, so the table is complete on disk
  // before LocalPeer is made.
  std::ofstream(tables.path() / "tcp")
      << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode\n"
      << row(0, page4, end4(0), "0A", 1000, 100)
      // The page's side of a connection is owned by the page's user; it is not the client.
      << row(1, page4, end4(40000), "01", 1000, 101) << row(2, end4(40000), page4, "01", 65534, 102)
      << row(3, end4(40001), page4, "01", 1000, 103)
      // Closed by its program, lingering: the table shows user 0 and no inode.
      << row(4, end4(40002), page4, "06", 0, 0);
  std::ofstream(tables.path() / "tcp6")
      << "  sl  local_address                         remote_address                        st "
         "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      << row(0, end6(40003), page6, "01", 0, 104);

  const LocalPeer peers(1000, tables.path());
  const sockaddr_in page = v4("127.0.0.1", kPagePort);
  struct Case {
    const char* name;
    unsigned port;
    std::optional<uid_t> user;
    bool mayUse;
  };
  // Port 40002 has user 0 in its row, yet no user is expected: with inode 0 that is no sign of
  // root, who would be let in as on 40003. Port 40003 stands only in tcp6, though it is asked for
  // by its IPv4 address.
  const Case cases[] = {
      {"another user", 40000, 65534, false},
      {"the companion's user", 40001, 1000, true},
      {"a socket without an owner", 40002, std::nullopt, false},
      {"root, through a dual-stack socket", 40003, 0, true},
      {"no such socket", 40009, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const sockaddr_in client = v4("127.0.0.1", c.port);
    // The row that counts has the client's address as local. For 40000 that row says 65534 while
    // the page's own row says 1000, so mixing up the ends would let another user in.
    EXPECT_EQ(peers.userAt(asAddress(page), asAddress(client)), c.user) << c.name;
    EXPECT_EQ(peers.mayUse(asAddress(page), asAddress(client)), c.mayUse) << c.name;
  }
  EXPECT_FALSE(LocalPeer(1000, tables.path() / "missing")
                   .mayUse(asAddress(page), asAddress(v4("127.0.0.1", 40001))))
      << "no table, no answer";
}

}  // namespace
}  // namespace hv::companion

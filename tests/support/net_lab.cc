/*
 * Builds a small routed network from Linux network namespaces by running ip, nft and, for a lossy
 * car link, the VDE tools, then takes it down again. The constructor runs _build, whose first
 * failing command throws. Namespaces, daemons and the socket folder are noted in members as they
 * come into being, so _teardown can clear a half-built lab as well as a finished one. Once built,
 * start runs programs inside a host's namespace, which is how LabTurnServer puts coturn on the
 * server host.
 */
#include "tests/support/net_lab.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace hv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kCommandLimit = 10s;

// Runs a command of the lab's plumbing to its end; throws when it fails.
void run(const std::vector<std::string>& command) {
  ChildProcess process(command.front(), {command.begin() + 1, command.end()}, {},
                       ChildProcess::Lines::outputAndErrors);
  const auto status = process.waitForExit(kCommandLimit);
  if (status && *status == 0) return;
  std::string text;
  for (const auto& part : command) text += part + " ";
  for (const auto& line : process.lines()) text += "\n  " + line;
  throw std::runtime_error("lab step failed: " + text);
}

std::string findProgram(const char* name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = std::string(folder) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error(std::string(name) + " is not installed (scripts/install-deps.sh)");
}

const std::string& ipProgram() {
  static const std::string path = findProgram("ip");
  return path;
}

// A daemon that ended may stay a zombie until whoever adopted it reaps it.
bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // The line begins with pid, name in parentheses and state, so "812 (wirefilter) Z" yields Z and
  // counts as ended. Splitting on blanks relies on a name without spaces.
  std::string pidField, name, state;
  stat >> pidField >> name >> state;
  return state != "Z";
}

// These names must match the roles _build creates, because nameOf looks for the prefix followed by
// one of them.
const char* roleOf(NetLab::Host host) {
  switch (host) {
    case NetLab::Host::server:
      return "srv";
    case NetLab::Host::home:
      return "home";
    case NetLab::Host::car:
      return "car";
  }
  return "";
}

}  // namespace

std::optional<std::string> NetLab::unavailable() {
  if (geteuid() != 0) return "the network lab needs root (network namespaces, nftables)";
  return std::nullopt;
}

NetLab::NetLab(Nat carNat, std::optional<CarLink> carLink) {
  static std::atomic<int> labs{0};
  // The first lab of process 4711 gets the prefix hv4711-1-, which makes its car namespace
  // hv4711-1-car.
  _prefix = "hv" + std::to_string(getpid()) + "-" + std::to_string(++labs) + "-";
  try {
    _build(carNat, carLink);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the partial lab is
    // removed here.
    _teardown();
    throw;
  }
}

NetLab::~NetLab() {
  _teardown();
}

void NetLab::_addNamespace(const std::string& role) {
  run({ipProgram(), "netns", "add", _prefix + role});
  _made.push_back(_prefix + role);
  run({ipProgram(), "-n", _prefix + role, "link", "set", "lo", "up"});
}

void NetLab::_startDaemon(const std::vector<std::string>& command,
                          const std::filesystem::path& pidFile) {
  // The command must return once its daemon is detached, with the pid file already written,
  // because the file is read straight away.
  run(command);
  std::ifstream in(pidFile);
  pid_t pid = 0;
  // Zero and negative numbers are refused because kill would take them as process groups.
  if (!(in >> pid) || pid <= 0) throw std::runtime_error("no pid in " + pidFile.string());
  _daemons.push_back(pid);
}

void NetLab::_build(Nat carNat, const std::optional<CarLink>& carLink) {
  const std::string& ip = ipProgram();
  const std::string nft = findProgram("nft");
  const std::string pub = _prefix + "pub";
  for (const char* role : {"pub", "srv", "homegw", "home", "cargw", "car"}) _addNamespace(role);
  run({ip, "-n", pub, "link", "add", "br0", "type", "bridge"});
  run({ip, "-n", pub, "addr", "add", "198.51.100.1/24", "dev", "br0"});
  run({ip, "-n", pub, "link", "set", "br0", "up"});

  // One cable from the host `role`'s interface "wan" to the public switch.
  const auto plugIn = [&](const std::string& role, const std::string& address) {
    const std::string ns = _prefix + role;
    // The switch end is named after the role, which is unique within pub. The far end is wan in
    // each plugged-in namespace, so one set of firewall rules fits both gateways.
    run({ip, "-n", pub, "link", "add", role, "type", "veth", "peer", "name", "wan", "netns", ns});
    run({ip, "-n", pub, "link", "set", role, "master", "br0", "up"});
    run({ip, "-n", ns, "addr", "add", address + "/24", "dev", "wan"});
    run({ip, "-n", ns, "link", "set", "wan", "up"});
    // Comes last because the kernel accepts a gateway only when an interface that is up already
    // reaches its network.
    run({ip, "-n", ns, "route", "add", "default", "via", "198.51.100.1"});
  };
  plugIn("srv", kServerAddress);
  run({ip, "-n", _prefix + "srv", "addr", "add", std::string(kSecondServerAddress) + "/24", "dev",
       "wan"});
  plugIn("homegw", "198.51.100.10");
  plugIn("cargw", "198.51.100.20");

  // The gateway's tap "lan" and the host's tap "eth0", each on a VDE hub of its own,
  // the two hubs joined through a wirefilter.
  const auto joinByWirefilter = [&](const std::string& gw, const std::string& inside) {
    char pattern[] = "/tmp/hv-lab-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no folder for the lab's VDE sockets");
    _sockets = pattern;
    const std::string vde = findProgram("vde_switch");
    // The switch runs inside ns, so its tap appears there, while its socket is a path in the file
    // system that wirefilter can reach from outside both namespaces.
    const auto hub = [&](const std::string& ns, const char* tap, const char* name) {
      const auto sock = _sockets / name;
      _startDaemon({ip, "netns", "exec", ns, vde, "--hub", "--sock", sock.string(), "--tap", tap,
                    "--daemon", "--pidfile", (_sockets / (std::string(name) + ".pid")).string()},
                   _sockets / (std::string(name) + ".pid"));
      return sock.string();
    };
    const std::string outside = hub(gw, "lan", "gw");
    const std::string car = hub(inside, "eth0", "car");
    // carLink holds a value here, because behindNat checks it before coming this way. Both hubs
    // already run, so wirefilter finds their sockets.
    const auto loss = std::to_string(carLink->lossPercent);
    _startDaemon({findProgram("wirefilter"), "--vde-plug", car + ":" + outside, "--delay",
                  std::to_string(carLink->delayMs), "--loss", loss, "--nofifo", "--daemon",
                  "--pidfile", (_sockets / "wirefilter.pid").string()},
                 _sockets / "wirefilter.pid");
  };
  const auto behindNat = [&](const std::string& gateway, const std::string& host,
                             const std::string& net, const char* masquerade) {
    const std::string gw = _prefix + gateway;
    const std::string inside = _prefix + host;
    // Either branch leaves an interface lan in the gateway and eth0 in the host, so the addressing
    // below serves both.
    if (host == "car" && carLink)
      joinByWirefilter(gw, inside);
    else
      run({ip, "-n", gw, "link", "add", "lan", "type", "veth", "peer", "name", "eth0", "netns",
           inside});
    run({ip, "-n", gw, "addr", "add", net + ".1/24", "dev", "lan"});
    run({ip, "-n", gw, "link", "set", "lan", "up"});
    run({ip, "-n", inside, "addr", "add", net + ".2/24", "dev", "eth0"});
    run({ip, "-n", inside, "link", "set", "eth0", "up"});
    run({ip, "-n", inside, "route", "add", "default", "via", net + ".1"});
    // Written directly: a fresh machine may have no sysctl program.
    run({ip, "netns", "exec", gw, "/bin/sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
    // The nat chain rewrites only what leaves by wan, giving it the gateway's outside address. The
    // filter chain sits on the input hook, which sees packets for the gateway itself; replies
    // translated back to the host are forwarded and do not pass it.
    run({ip, "netns", "exec", gw, nft,
         std::string("add table ip nat; add chain ip nat post { type nat hook postrouting "
                     "priority 100; }; add rule ip nat post oifname wan ") +
             masquerade +
             // A router's own firewall: what nobody inside asked for is dropped before
             // conntrack keeps it, or the entry would take the outside port a later
             // mapping wants, and hole punching could never work.
             "; add table ip filter; add chain ip filter input { type filter hook input "
             "priority 0; }; add rule ip filter input iifname wan ct state new drop"});
  };
  behindNat("homegw", "home", "10.1.0", "masquerade");
  behindNat("cargw", "car", "100.64.0",
            carNat == Nat::symmetric ? "masquerade fully-random" : "masquerade");
}

// Daemons go first, as they hold taps in the namespaces and sockets in the folder. Each gets about
// two seconds (200 looks, 10 ms apart) before SIGKILL.
void NetLab::_teardown() {
  for (const pid_t pid : _daemons) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && alive(pid); ++i) usleep(10'000);
    if (alive(pid)) kill(pid, SIGKILL);
  }
  _daemons.clear();
  if (!_sockets.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(_sockets, ignored);
    _sockets.clear();
  }
  // A test stops the processes it started in the lab before the lab goes.
  for (auto it = _made.rbegin(); it != _made.rend(); ++it) {
    try {
      // Deleting a namespace takes its interfaces, routes and nftables rules along once nothing
      // uses it. A failure is swallowed so that the others are still tried and no exception leaves
      // the destructor.
      run({ipProgram(), "netns", "del", *it});
    } catch (const std::exception&) {
    }
  }
  _made.clear();
}

const std::string& NetLab::nameOf(Host host) const {
  for (const auto& made : _made)
    if (made == _prefix + roleOf(host)) return made;
  throw std::logic_error("no such host in the lab");
}

std::unique_ptr<ChildProcess> NetLab::start(Host host, const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            ChildProcess::Lines read) const {
  // ip enters the namespace and then replaces itself with the program, so the returned process is
  // the program, not a wrapper.
  std::vector<std::string> full = {"netns", "exec", nameOf(host), program};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(ipProgram(), full, std::vector<std::string>{}, read);
}

// lastByte should lie between 2 and 254, as 1 is the gateway and 255 the broadcast address.
void NetLab::moveCar(int lastByte) const {
  const std::string ip = ipProgram();
  const std::string& car = nameOf(Host::car);
  run({ip, "-n", car, "addr", "flush", "dev", "eth0"});
  run({ip, "-n", car, "addr", "add", "100.64.0." + std::to_string(lastByte) + "/24", "dev",
       "eth0"});
  // Removing the last address also drops the routes through eth0, so the default route is set
  // again, after the address that makes the gateway reachable.
  run({ip, "-n", car, "route", "replace", "default", "via", "100.64.0.1"});
}

// Runs turnserver as a child process with its log on standard output, so that start-up can be
// watched. It listens on both server addresses but relays from the first alone.
LabTurnServer::LabTurnServer(const NetLab& lab, const std::string& secret,
                             const std::filesystem::path& folder) {
  const std::string port = std::to_string(kPort);
  _process = lab.start(
      NetLab::Host::server, findProgram("turnserver"),
      {"-n", std::string("--listening-ip=") + NetLab::kServerAddress,
       std::string("--listening-ip=") + NetLab::kSecondServerAddress,
       std::string("--relay-ip=") + NetLab::kServerAddress, "--listening-port=" + port,
       "--use-auth-secret", "--static-auth-secret=" + secret, std::string("--realm=") + kRealm,
       "--no-cli", "--no-tls", "--no-dtls", "--no-rfc5780", "--relay-threads=1", "--min-port=49152",
       "--max-port=49400", "--log-file=stdout", "--simple-log",
       "--pidfile=" + (folder / "turnserver.pid").string(),
       "--userdb=" + (folder / "turndb").string()},
      ChildProcess::Lines::outputAndErrors);
  // Waiting for this line lets callers start peers as soon as the constructor returns.
  if (!_process->waitForLine("0: : Total General servers", 10s))
    throw std::runtime_error("coturn did not start in the lab");
}

std::string LabTurnServer::uri(const std::string& transport) const {
  return std::string("turn:") + NetLab::kServerAddress + ":" + std::to_string(kPort) +
         "?transport=" + transport;
}

std::string LabTurnServer::stunUri() const {
  return std::string("stun:") + NetLab::kServerAddress + ":" + std::to_string(kPort);
}

}  // namespace hv::test

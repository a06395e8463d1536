// A small internet in network namespaces: a public network with a server host, a home
// behind an ordinary NAT and a car behind a NAT of a chosen kind. Root only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace hv::test {

/// The lab's namespaces, made when it is made and removed (with every process still in
/// them) when it is destroyed. Names are unique per process and lab, so labs of tests
/// running in parallel never meet.
///
///   server  198.51.100.2 and .3 (two addresses: a prober sees two destinations)
///   home    10.1.0.2  behind homegw 198.51.100.10, nftables masquerade
///   car     100.64.0.2 behind cargw 198.51.100.20, masquerade (ordinary) or
///           masquerade fully-random (symmetric: a new outside port per destination)
///
/// The public network forwards nothing. The server and both gateways route everything
/// else into it, so packets to another side's private address are lost as on the
/// internet, not refused as unreachable.
class NetLab {
 public:
  enum class Host { server, home, car };
  enum class Nat { ordinary, symmetric };
  /// The car's cable to its gateway: a plain one, or one that delays and loses packets
  /// (two VDE switches on taps joined by a wirefilter; this kernel has no netem).
  struct CarLink {
    int delayMs = 0;
    double lossPercent = 0;
  };

  static constexpr const char* kServerAddress = "198.51.100.2";
  static constexpr const char* kSecondServerAddress = "198.51.100.3";

  /// Why a lab cannot be made here (not root), or none when it can.
  static std::optional<std::string> unavailable();

  /// Throws `std::runtime_error` when a step fails; whatever it made is removed again.
  explicit NetLab(Nat carNat, std::optional<CarLink> carLink = std::nullopt);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  /// Starts `program` inside `host`'s namespace.
  std::unique_ptr<ChildProcess> start(Host host, const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      ChildProcess::Lines read = ChildProcess::Lines::output) const;
  const std::string& nameOf(Host host) const;
  /// Moves the car to another address of its network (100.64.0.`lastByte`), as a device
  /// that changes networks: its address goes away, then the new one and its route come.
  void moveCar(int lastByte) const;

 private:
  void _build(Nat carNat, const std::optional<CarLink>& carLink);
  void _addNamespace(const std::string& role);
  /// Starts a daemon that writes its pid to `pidFile`; remembered to be stopped.
  void _startDaemon(const std::vector<std::string>& command, const std::filesystem::path& pidFile);
  void _teardown();

  std::string _prefix;
  std::vector<std::string> _made;
  std::filesystem::path _sockets;
  std::vector<pid_t> _daemons;
};

/// coturn on the lab's server host, checking time-limited credentials against `secret`,
/// on UDP and TCP port `kPort` of both server addresses. Stopped by its pid.
class LabTurnServer {
 public:
  static constexpr int kPort = 3478;
  static constexpr const char* kRealm = "lab.harmovia.test";

  LabTurnServer(const NetLab& lab, const std::string& secret, const std::filesystem::path& folder);
  std::string uri(const std::string& transport = "udp") const;
  std::string stunUri() const;
  /// Every line coturn wrote so far.
  const std::vector<std::string>& log() const { return _process->lines(); }

 private:
  std::unique_ptr<ChildProcess> _process;
};

}  // namespace hv::test

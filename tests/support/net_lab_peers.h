// Two lab peer programs that meet in a network lab with coturn, and the TURN credentials
// the relay service hands out for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/sodium/sodium_crypto.h"
#include "tests/support/net_lab.h"
#include "tests/support/temp_folder.h"

namespace hv::test {

/// What one peer program wrote.
struct PeerSaid {
  std::vector<std::string> lines;
  /// The first line starting with `prefix`, or empty text.
  std::string line(std::string_view prefix) const;
  /// How it ended: its "OPEN …" or "FAILED …" line, or its last line.
  std::string outcome() const;
};

/// A lab (the car behind `carNat`) with coturn on its server. Root only (`NetLab`).
class NetLabPeers {
 public:
  static constexpr const char* kSecret = "the lab's shared TURN secret";
  static constexpr std::int64_t kLifetime = 600;

  /// `program` is the lab peer program; `wait` bounds each of its waits.
  NetLabPeers(NetLab::Nat carNat, std::string program, std::chrono::milliseconds wait,
              std::optional<NetLab::CarLink> carLink = std::nullopt);

  /// What the relay service hands a paired app that asks for TURN servers at `now`; the
  /// key made from `seed`. Throws `std::runtime_error` when it refuses.
  nlohmann::json credentialsFromRelay(std::int64_t now, std::uint8_t seed);
  /// The peer program's options for the lab's STUN server and the TURN servers of
  /// `turnAnswer` (an answer of `credentialsFromRelay`; none when null).
  std::vector<std::string> servers(const nlohmann::json& turnAnswer = nullptr) const;
  /// Starts an offering peer in the car and an answering one at home, each with its
  /// options, in a meeting folder of their own; waits (at most `limit`) until both ended.
  std::pair<PeerSaid, PeerSaid> meet(const std::vector<std::string>& car,
                                     const std::vector<std::string>& home,
                                     std::chrono::milliseconds limit);
  /// The car's and home's options of each of several meetings.
  using Meeting = std::pair<std::vector<std::string>, std::vector<std::string>>;
  /// Several meetings at once, each as `meet` makes one; waits (at most `limit`) until all
  /// their peers ended.
  std::vector<std::pair<PeerSaid, PeerSaid>> meetAtOnce(const std::vector<Meeting>& meetings,
                                                        std::chrono::milliseconds limit);
  /// Runs the peer program in `host` to its end (at most `limit`) with `arguments`.
  PeerSaid run(NetLab::Host host, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit);
  /// The folder of the last meeting.
  const std::filesystem::path& lastMeeting() const { return _meeting; }

  TempFolder folder;
  NetLab lab;
  LabTurnServer turn;

 private:
  const platform::SodiumCrypto _crypto;
  std::string _program;
  std::chrono::milliseconds _wait;
  std::filesystem::path _meeting;
  int _meetings = 0;
};

}  // namespace hv::test

// The apps' signed offers of a direct connection, and this computer's signed answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/async/task.h"
#include "app/platform/crypto.h"
#include "server/companion/channel_server.h"
#include "server/companion/companion_relay.h"
#include "server/companion/mailbox.h"
#include "server/companion/paired_devices.h"

namespace hv::companion {

/// Answers each "offer" from the mailbox. An offer counts only when its signature holds for
/// its sender's key and its "session" is the message's; anything else is ignored, as is a
/// session answered before. A counted offer gets a signed "answer" with this computer's
/// SDP, or a signed "error" with a sentence: the sender is not paired here, its clock is
/// more than five minutes off, its "lane" is not one this computer offers, or too many apps
/// are connected. An offer without "lane" is for the app's main link. Loop thread only.
class SignedOffers {
 public:
  static constexpr std::int64_t kClockLeeway = 300;
  static constexpr const char* kUnknownDevice =
      "{name} doesn’t know this device. Remove {name} here and pair it again.";
  static constexpr const char* kClockOff =
      "The clocks of this device and {name} are more than five minutes apart. Set the right "
      "time and try again.";
  static constexpr const char* kNoAnswer = "{name} couldn’t take the connection.";

  SignedOffers(CompanionRelay& relay, const platform::Crypto& crypto, const PairedDevices& devices,
               ChannelServer& channels, std::string name,
               std::function<std::int64_t()> unixSeconds);

  Task<void> answer(MailMessage offer);

 private:
  Task<void> _reply(const MailMessage& offer, const char* type, nlohmann::ordered_json p);
  std::string _named(const char* pattern) const;

  CompanionRelay& _relay;
  const platform::Crypto& _crypto;
  const PairedDevices& _devices;
  ChannelServer& _channels;
  std::string _name;
  std::function<std::int64_t()> _unixSeconds;
  /// Sessions answered, with when, for as long as their offer's time still counts.
  std::map<std::string, std::int64_t> _answered;
};

}  // namespace hv::companion

// Harmovia Server: the companion on the user's computer, put together.
#pragma once

#include <string>

#include "app/computer/poster/wall_clock.h"
#include "app/platform/crypto.h"
#include "app/platform/http_client.h"
#include "app/platform/peer_connection.h"
#include "app/platform/tag_reader.h"
#include "server/companion/channel_server.h"
#include "server/companion/command_line.h"
#include "server/companion/companion_page.h"
#include "server/companion/companion_relay.h"
#include "server/companion/computer_library.h"
#include "server/companion/mailbox.h"
#include "server/companion/page_handler.h"
#include "server/companion/paired_devices.h"
#include "server/companion/pairing_codes.h"
#include "server/companion/signed_offers.h"

namespace hv::companion {

/// The companion for one run: its identity and paired devices from the data folder, its
/// library of the music folders, its mailbox at the relay and its page. Answers a ping from
/// a paired app with the number of songs, and an offer with a direct connection that
/// serves the songs. Loop thread only.
class Companion final : public PageHandler {
 public:
  static constexpr const char* kKeyFileName = "identity.key";
  static constexpr const char* kDevicesFileName = "paired-devices.json";

  /// Reads the identity and the paired devices; raises `CompanionError` when either is
  /// damaged or the data folder cannot be made. Blocking. `unixSeconds` tells the time signed
  /// into its requests and kept with the devices it pairs.
  Companion(const RunOptions& options, const platform::Crypto& crypto, platform::HttpClient& http,
            const platform::TagReader& tagReader, platform::PeerConnectionFactory& peers,
            WallClock unixSeconds = systemUnixSeconds);

  /// Opens the page, then starts the library and the mailbox. Raises `CompanionError`
  /// when the page cannot listen.
  void start();
  /// Measures the songs' loudness for the apps' levelling. Before `start`.
  void setLoudnessMeter(std::shared_ptr<const platform::LoudnessMeter> meter) {
    _library.setLoudnessMeter(std::move(meter));
  }
  int pagePort() const { return _page.port(); }

  PageState pageState() const override;
  Task<ShownCode> showPairingCode() override;
  Task<void> removeDevice(std::string key) override;

 private:
  Task<void> _forgetDevice(std::string key);
  Task<void> _answerPing(MailMessage ping);

  RunOptions _options;
  PairedDevices _devices;
  CompanionRelay _relay;
  ComputerLibrary _library;
  PairingCodes _codes;
  ChannelServer _channels;
  SignedOffers _offers;
  Mailbox _mailbox;
  CompanionPage _page;
};

}  // namespace hv::companion

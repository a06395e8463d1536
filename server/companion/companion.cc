/*
 * Builds the companion's parts and connects them. Mail from the relay goes by its kind to the
 * pairing codes, the offers or the small handlers here; the local page asks this object for its
 * state and for changes to the devices. The constructor registers the handlers, and start() then
 * opens the page and sets the library and the mailbox going. The parts are handed to one another,
 * so those that are used must be made before those that use them.
 */
#include "server/companion/companion.h"

#include <algorithm>
#include <system_error>

#include "app/async/diagnostic.h"
#include "app/computer/poster/relay_url.h"
#include "app/computer/protocol/channel_answers.h"
#include "app/computer/protocol/link_text.h"
#include "server/companion/companion_error.h"
#include "server/companion/identity_file.h"
#include "server/companion/pair_command.h"

namespace hv::companion {
namespace {

// The data folder, made readable by its owner only when this run makes it.
const std::filesystem::path& madeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // Gives false without an error for a folder that is already there, which then keeps its
  // permissions. Both calls report into the same error code, so permissions that can't be set also
  // stop the start.
  if (std::filesystem::create_directories(folder, error))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  if (error)
    throw CompanionError("Harmovia Server can’t make its data folder " + folder.string() + " (" +
                         error.message() + ").");
  return folder;
}

}  // namespace

// The data folder is made while _devices is built. Members are made in the order the class
// declares them, so _devices must come before the parts that use the key, cache and secret files.
// The channels get the songs and the relay's credentials through lambdas, so they ask for them
// when needed and see the list of that moment.
Companion::Companion(const RunOptions& options, const platform::Crypto& crypto,
                     platform::HttpClient& http, const platform::TagReader& tagReader,
                     platform::PeerConnectionFactory& peers, WallClock unixSeconds)
    : _options(options),
      _devices(madeFolder(options.dataFolder) / kDevicesFileName),
      _relay(http, crypto, loadOrMakeIdentity(options.dataFolder / kKeyFileName, crypto),
             options.relayUrl, unixSeconds),
      _library(tagReader, crypto, options.musicFolders,
               options.dataFolder / Library::kCacheFileName, options.rescanEvery),
      _codes(_relay, crypto, _devices, options.name, unixSeconds),
      _channels(
          peers,
          IceServerList(
              options.stunServers,
              [this] { return _relay.call("turn/credentials", nlohmann::ordered_json::object()); },
              unixSeconds, "harmovia-server"),
          {options.name, options.musicFolders, [this] { return _library.songs(); }, crypto,
           tagReader},
          options.mostApps),
      _offers(_relay, crypto, _devices, _channels, options.name, unixSeconds),
      _mailbox(_relay, _devices),
      _page(*this, link::toBase64Url(crypto.randomBytes(24)),
            makeCommandSecret(options.dataFolder / kCommandSecretFileName, crypto)) {
  // A claim comes from an app that is not paired yet, so it can't be limited to paired ones as
  // "ping" and "unpair" are.
  _mailbox.on("pair", Mailbox::From::anyone,
              [this](MailMessage notice) { return _codes.onClaim(std::move(notice)); });
  _mailbox.on("ping", Mailbox::From::pairedApps,
              [this](MailMessage ping) { return _answerPing(std::move(ping)); });
  _mailbox.on("unpair", Mailbox::From::pairedApps,
              [this](MailMessage notice) { return _forgetDevice(std::move(notice.from)); });
  // From anyone: an app this computer forgot is told so, in words it can show.
  _mailbox.on("offer", Mailbox::From::anyone,
              [this](MailMessage offer) { return _offers.answer(std::move(offer)); });
}

// The mail handlers are in place since the constructor, so the first poll already finds them.
void Companion::start() {
  _page.listen(_options.port);
  _library.start();
  _mailbox.start();
}

PageState Companion::pageState() const {
  PageState state;
  state.name = _options.name;
  const auto& songs = _library.songs();
  const auto& found = _library.foundFolders();
  // perFolder follows the order of the configured folders; a folder it has no entry for shows 0
  // songs. Until a first scan is done every folder counts as found, so none is shown as missing
  // before it was looked for.
  for (std::size_t i = 0; i < _options.musicFolders.size(); ++i) {
    const std::string& folder = _options.musicFolders[i];
    state.folders.push_back(
        {folder, i < songs->perFolder.size() ? songs->perFolder[i] : 0,
         !_library.lastScan() || std::find(found.begin(), found.end(), folder) != found.end()});
  }
  state.songs = songs->tracks.size();
  state.scanning = _library.scanning();
  state.lastScan = _library.lastScan();
  state.relayReachable = _relay.reachable();
  state.relayProblem = _relay.problem();
  // Both addresses are compared in the form relayBaseUrl gives; customRelay is left unset when the
  // built-in relay is in use.
  if (relayBaseUrl(_options.relayUrl) != relayBaseUrl(std::string(kDefaultRelayUrl)))
    state.customRelay = relayBaseUrl(_options.relayUrl);
  state.devices = _devices.devices();
  return state;
}

Task<ShownCode> Companion::showPairingCode() {
  ShownCode code = co_await _codes.show();
  // The relay now holds this computer's polls: stop waiting between quick ones.
  _mailbox.pollNow();
  co_return code;
}

// The device leaves the local list first and the relay is told second, so with the relay out of
// reach it is still forgotten here and the failure is only printed. A key that is not on the list
// ends this before the relay is called.
Task<void> Companion::removeDevice(std::string key) {
  const bool removed = co_await _devices.remove(key);
  if (!removed) co_return;
  printDiagnostic("harmovia-server removed a paired device");
  try {
    const nlohmann::ordered_json unpairing = {{"app_key", key}};
    co_await _relay.call("unpair", unpairing);
  } catch (const RelayException& error) {
    printDiagnostic(std::string("harmovia-server could not unpair it at the relay: ") +
                    error.what());
  }
}

// Does not call the relay, unlike removeDevice. A repeated notice finds nothing to remove and
// prints nothing.
Task<void> Companion::_forgetDevice(std::string key) {
  // The app unpaired itself at the relay, which vouches for the sender.
  auto removing = _devices.remove(std::move(key));
  if (co_await std::move(removing))
    printDiagnostic("harmovia-server forgot a device that unpaired itself");
}

// The session goes back as it came, so the answer belongs to its ping. The count is dumped by
// itself because the payload carries its JSON as a string, not as a nested object. A relay error
// is not caught here and passes to whoever awaits the handler.
Task<void> Companion::_answerPing(MailMessage ping) {
  const nlohmann::ordered_json count = {{link::ping::kSongs, _library.songs()->tracks.size()}};
  const nlohmann::ordered_json answer = {
      {"to_app", ping.from}, {"session", ping.session}, {"payload", count.dump()}};
  co_await _relay.call("signal/send", answer);
}

}  // namespace hv::companion

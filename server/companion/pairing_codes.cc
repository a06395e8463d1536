#include "server/companion/pairing_codes.h"

#include "app/async/diagnostic.h"
#include "app/computer/protocol/pairing.h"
#include "server/companion/same_secret.h"

namespace hv::companion {
namespace {

using namespace std::chrono_literals;

// A code with less than this left is not worth typing in.
constexpr Duration kShortestLife = 60s;

// A name from the network, fit for a line of the log.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

}  // namespace

PairingCodes::PairingCodes(CompanionRelay& relay, const platform::Crypto& crypto,
                           PairedDevices& devices, std::string name, WallClock unixSeconds)
    : _relay(relay),
      _crypto(crypto),
      _devices(devices),
      _name(std::move(name)),
      _unixSeconds(std::move(unixSeconds)) {}

Task<ShownCode> PairingCodes::show() {
  if (_code && _code->expires - currentScheduler().now() > kShortestLife) co_return _shown(*_code);
  // Opened by a task of this object's own: a caller that gives up leaves none waiting.
  if (!_opening) {
    _opening = true;
    _work.spawn(_attemptOpen(), "opening a pairing code");
  }
  while (_opening) co_await _openEnded.wait();
  if (_openFailure) std::rethrow_exception(_openFailure);
  co_return _shown(*_code);
}

Task<void> PairingCodes::_attemptOpen() {
  try {
    OpenCode code;
    code.code = link::newPairCode(_crypto);
    code.lookup = link::pairLookup(_crypto, code.code);
    code.macKey = link::pairMacKey(_crypto, code.code);
    code.expires = co_await _openAtRelay(code);
    _code = std::move(code);
    _openFailure = nullptr;
  } catch (...) {
    _openFailure = std::current_exception();
  }
  _opening = false;
  _openEnded.notifyAll();
}

Task<TimePoint> PairingCodes::_openAtRelay(const OpenCode& code) {
  const nlohmann::ordered_json opening = {
      {"lookup", code.lookup},
      {"server_name", _name},
      {"server_mac", link::serverMac(_crypto, code.macKey, _relay.publicKey(), _name)}};
  const nlohmann::json answer = co_await _relay.call("pair/open", opening);
  const auto left = answer.find("expires_in");
  const int seconds = left != answer.end() && left->is_number() ? left->get<int>() : 0;
  co_return currentScheduler().now() + std::chrono::seconds(seconds);
}

ShownCode PairingCodes::_shown(const OpenCode& code) const {
  const auto left =
      std::chrono::ceil<std::chrono::minutes>(code.expires - currentScheduler().now());
  return {link::groupedPairCode(code.code), static_cast<int>(left.count()), {}};
}

Task<void> PairingCodes::onClaim(MailMessage notice) {
  if (notice.session != "pair") co_return;
  const std::string appName = textMember(notice.payload, "app_name");
  const std::string appMac = textMember(notice.payload, "app_mac");
  if (_code && sameSecret(link::appMac(_crypto, _code->macKey, notice.from, appName), appMac)) {
    // Used up before anything waits, so no later claim can match it.
    _code.reset();
    PairedDevice device{notice.from, appName, _unixSeconds()};
    co_await _devices.add(std::move(device));
    printDiagnostic("harmovia-server paired with " + oneLine(appName));
    co_return;
  }
  printDiagnostic("harmovia-server refused a pairing claim that did not match the code");
  // The code stays open for the app it was meant for, until it expires: opened again
  // first, so that app can claim it as soon as the claimant is gone.
  if (_code && _code->expires > currentScheduler().now()) {
    try {
      const OpenCode code = *_code;
      co_await _openAtRelay(code);
    } catch (const RelayException& error) {
      printDiagnostic(std::string("harmovia-server could not open the code again: ") +
                      error.what());
    }
  }
  // The relay paired the claimant; an app paired before keeps its earlier pairing.
  if (_devices.contains(notice.from)) co_return;
  try {
    const nlohmann::ordered_json unpairing = {{"app_key", notice.from}};
    co_await _relay.call("unpair", unpairing);
  } catch (const RelayException& error) {
    printDiagnostic(std::string("harmovia-server could not unpair that claimant: ") + error.what());
  }
}

}  // namespace hv::companion

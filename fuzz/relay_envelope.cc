// The relay's reading and checking of request envelopes on arbitrary bytes. The first byte
// picks the path, the rest is the body. Every answer is a JSON object with "ok", refusals
// carry a message and an error code, and nothing passes that is not signed as sent.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/computer/protocol/request_envelope.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "fuzz/fuzz_target.h"
#include "server/relay/relay_service.h"
#include "server/relay/sqlite_database.h"

namespace {

// The clock the seed envelopes were signed for.
constexpr std::int64_t kNow = 1'700'000'000;

struct Relay {
  hv::platform::SodiumCrypto crypto;
  hv::relay::SqliteDatabase database{":memory:"};
  hv::relay::RelayStore store{database};
  hv::relay::RelayService service{store, crypto, [] { return kNow; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Relay relay;
  static constexpr std::string_view kPaths[] = {"pair/open",     "pair/claim",  "unpair",
                                                "server/status", "signal/send", "signal/poll"};
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % std::size(kPaths)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const hv::relay::RelayReply reply = relay.service.handle(path, body);

  const auto ok = reply.body.find("ok");
  if (ok == reply.body.end() || !ok->is_boolean()) std::abort();
  if (*ok == false) {
    if (!reply.body["message"].is_string() || !reply.body["error"].is_string()) std::abort();
    if (reply.status < 400 || reply.status > 599) std::abort();
    return 0;
  }
  if (reply.status != 200) std::abort();
  // A success needs an envelope whose signature holds for this path.
  const auto envelope = hv::link::readEnvelope(body);
  if (!hv::link::signatureHolds(relay.crypto, envelope, path)) std::abort();
  return 0;
}

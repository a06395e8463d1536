// The app's handling of what a computer sends over the data channel, on arbitrary bytes.
// Three requests wait (a collected answer, a picture and a streamed read); the input is a
// series of messages, each a kind byte (even: binary, odd: text), a length byte and that
// many bytes. Every request ends at most once, a stream never yields after its end, and
// nothing else is touched.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/async/virtual_scheduler.h"
#include "app/computer/pc_connection.h"
#include "fuzz/fuzz_target.h"
#include "tests/computer/scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Registry final : public hv::PcConnection::Registry {
 public:
  hv::Task<json> exchangeSigned(hv::PairedServer, std::string session,
                                nlohmann::ordered_json) override {
    co_return json{{"session", session}, {"sdp", "v=0"}};
  }
  std::string newSession() const override { return "s"; }
  hv::Task<std::unique_ptr<hv::platform::PeerConnection>> createPeer() override {
    script = std::make_shared<hv::test::PeerScript>();
    co_return std::make_unique<hv::test::ScriptedPeer>(script);
  }
  void playLog(const std::string&) override {}
  void recordComputerError(std::string) override {}
  std::int64_t unixSeconds() const override { return 0; }

  std::shared_ptr<hv::test::PeerScript> script;
};

struct Outcome {
  int ends = 0;
};

hv::Task<void> await(hv::Task<json> task, Outcome& outcome) {
  try {
    co_await std::move(task);
  } catch (const std::exception&) {
  }
  ++outcome.ends;
}

hv::Task<void> await(hv::Task<std::optional<hv::Bytes>> task, Outcome& outcome) {
  try {
    co_await std::move(task);
  } catch (const std::exception&) {
  }
  ++outcome.ends;
}

hv::Task<void> drain(hv::ByteStream& stream, Outcome& outcome) {
  try {
    for (int chunk = 0; chunk < 10'000; ++chunk) {
      auto reading = stream.next();
      if (!co_await std::move(reading)) break;
    }
  } catch (const std::exception&) {
  }
  ++outcome.ends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::VirtualScheduler clock;
  hv::SchedulerScope scope{clock};
  Registry registry;
  auto connection =
      std::make_shared<hv::PcConnection>(registry, hv::PairedServer{"c", "k", "Study", {}});
  Outcome hello, art, read;
  hv::ByteStream stream = connection->read("t", 0, 0);
  hv::SpawnHandle first = hv::spawn(await(connection->hello(), hello));
  hv::SpawnHandle second = hv::spawn(await(connection->art("t"), art));
  hv::SpawnHandle third = hv::spawn(drain(stream, read));
  clock.runFor(10ms);
  if (!registry.script || !connection->isOpen()) std::abort();

  for (size_t at = 0; at + 2 <= size;) {
    const bool text = data[at] % 2 == 1;
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
    if (text)
      registry.script->channel->texts.notify(bytes);
    else
      registry.script->channel->deliver(hv::Bytes(bytes.begin(), bytes.end()));
    clock.runFor(1ms);
  }
  // Whatever did not end by now ends with the connection.
  connection->drop("end of input");
  clock.runFor(10ms);
  if (hello.ends != 1 || art.ends != 1 || read.ends != 1) std::abort();
  return 0;
}

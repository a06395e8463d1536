// The message channel "harmovia/system" to the host: songs handed over by other programs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/platform/host_channel.h"

namespace hv {

class SystemBridge {
 public:
  static constexpr const char* kChannelName = "harmovia/system";

  explicit SystemBridge(platform::HostMessageChannel& channel) : _channel(channel) {}

  /// The item the host started the application to open, or none; every failure (also a
  /// host without a handler, as on the desktop) counts as none.
  Task<std::optional<platform::OpenedItem>> takeOpenedItem();
  /// Runs `handler` with each item the host hands over with "opened", while the
  /// subscription lives; other calls are ignored. One handler at a time.
  [[nodiscard]] Subscription onOpened(std::function<void(const platform::OpenedItem&)> handler);
  /// The sample file a host opens to check that this is the default music player.
  static bool isSample(const std::string& address);

 private:
  platform::HostMessageChannel& _channel;
};

/// The desktop's side of the channel: no host answers and nothing is ever handed over.
class AbsentHostChannel final : public platform::HostMessageChannel {
 public:
  Task<std::optional<platform::HostArguments>> invoke(std::string method) override;
  void setHandler(std::function<void(const std::string&,
                                     const std::optional<platform::HostArguments>&)>) override {}
};

}  // namespace hv

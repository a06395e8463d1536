/*
 * Reaches the host through one message channel: takeOpenedItem asks for the start-up item,
 * onOpened listens for later ones. The subscription keeps a reference to the channel itself, so
 * the channel must outlive it.
 */
#include "app/core/system_bridge.h"

#include <stdexcept>

namespace hv {

Task<std::optional<platform::OpenedItem>> SystemBridge::takeOpenedItem() {
  try {
    co_return co_await _channel.invoke("takeOpenedItem");
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Subscription SystemBridge::onOpened(std::function<void(const platform::OpenedItem&)> handler) {
  _channel.setHandler(
      [handler = std::move(handler)](const std::string& method,
                                     const std::optional<platform::HostArguments>& arguments) {
        if (method == "opened" && arguments) handler(*arguments);
      });
  return Subscription([&channel = _channel] {
    channel.setHandler([](const std::string&, const std::optional<platform::HostArguments>&) {});
  });
}

bool SystemBridge::isSample(const std::string& address) {
  static constexpr std::string_view kSample = "/default_check.mp3";
  return address.ends_with(kSample);
}

Task<std::optional<platform::HostArguments>> AbsentHostChannel::invoke(std::string method) {
  throw std::runtime_error("no host handles " + method);
  // This line is never reached, but it makes the function a coroutine; without it the body would
  // throw before any task existed.
  co_return std::nullopt;
}

}  // namespace hv

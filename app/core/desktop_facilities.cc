/*
 * Fills the facility registry with the desktop implementations of the platform interfaces. Each
 * step runs in its own registerOne call, so one that fails with a standard exception is reported
 * and the rest still register. The directory chooser is only looked up here, since a plugin
 * supplies it.
 */
#include "app/core/desktop_facilities.h"

#include <functional>
#include <stdexcept>
#include <string>

#include "app/async/diagnostic.h"
#include "app/core/system_bridge.h"
#include "app/desktop/desktop_host_channel.h"
#include "app/platform/desktop/desktop_clipboard.h"
#include "app/platform/desktop/glib_uuid_generator.h"
#include "app/platform/desktop/json_preferences_store.h"
#include "app/platform/desktop/secret_service_store.h"
#include "app/platform/desktop/system_connectivity_monitor.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/desktop/xdg_directories.h"
#include "app/platform/directory_chooser.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/platform/ssh/libssh_client.h"

namespace hv {
namespace {

// Runs the registration at once, which is why the callers' lambdas may capture by reference. The
// name serves only the message. After a failure the program goes on without that facility, so its
// absence shows up later, where it is looked up.
void registerOne(const std::string& facility, const std::function<void()>& registration) {
  try {
    registration();
  } catch (const std::exception& error) {
    printDiagnostic("Could not register the " + facility + ": " + error.what());
  }
}

}  // namespace

void registerDesktopFacilities(platform::FacilityRegistry& facilities) {
  using namespace platform;
  // The object is built inside the lambda so that an exception from its constructor is caught by
  // registerOne; built outside, it would skip all the steps that follow.
  registerOne("connectivity monitor", [&] {
    facilities.provide<ConnectivityMonitor>(std::make_shared<SystemConnectivityMonitor>());
  });
  // Throwing is just the way to get the absence reported. The plugin must have registered its
  // chooser before this runs.
  registerOne("file and folder chooser", [&] {
    // The file-chooser plugin provides it; without the plugin there is nothing to offer.
    if (!facilities.find<DirectoryChooser>())
      throw std::runtime_error("the file-chooser plugin did not register one");
  });
  registerOne("directories provider",
              [&] { facilities.provide<Directories>(std::make_shared<XdgDirectories>()); });
  // The default path is worked out inside the lambda too, so a failure there is also only
  // reported.
  registerOne("preferences store", [&] {
    facilities.provide<PreferencesStore>(
        std::make_shared<JsonPreferencesStore>(JsonPreferencesStore::defaultFile()));
  });
  registerOne("tag reader",
              [&] { facilities.provide<TagReader>(std::make_shared<TagLibTagReader>()); });
  registerOne("secret store",
              [&] { facilities.provide<SecretStore>(std::make_shared<SecretServiceStore>()); });
  registerOne("cryptography",
              [&] { facilities.provide<Crypto>(std::make_shared<SodiumCrypto>()); });
  registerOne("HTTP client",
              [&] { facilities.provide<HttpClient>(std::make_shared<SoupHttpClient>()); });
  registerOne("SSH client",
              [&] { facilities.provide<SshClient>(std::make_shared<ssh::LibsshClient>()); });
  registerOne("TCP connector",
              [&] { facilities.provide<TcpConnector>(std::make_shared<GioTcpConnector>()); });
  registerOne("UUID generator",
              [&] { facilities.provide<UuidGenerator>(std::make_shared<GLibUuidGenerator>()); });
  registerOne("clipboard",
              [&] { facilities.provide<Clipboard>(std::make_shared<DesktopClipboard>()); });
  // harmovia_app_main looks this up right after registration and casts it to DesktopHostChannel to
  // hand over the program's arguments; with another type here that step would be skipped.
  registerOne("host message channel", [&] {
    facilities.provide<HostMessageChannel>(std::make_shared<DesktopHostChannel>());
  });
}

}  // namespace hv

// The device both lab app programs run as (lab_app and lab_player): its stores, the relay
// of the options, real peer connections and the paired computers, each play-log line on
// standard output.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

#include "app/async/glib_scheduler.h"
#include "app/computer/music_servers.h"
#include "app/library/library.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/sodium/sodium_crypto.h"
#include "app/platform/soup/soup_http_client.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"
#include "tests/support/loop.h"
#include "tests/support/memory_stores.h"
#include "tests/webrtc/lab_app_options.h"

namespace hv::test {

inline void printPlayLog(const std::string& line) {
  std::cout << "LOG " << line << std::endl;
}

/// What a program's work runs with.
struct LabCar {
  platform::HttpClient& http;
  Library& library;
  MusicServers& servers;
};

/// Runs `work` on a device made from `options`, on a GLib scheduler of its own: 0, or 1
/// after printing "FAILED " and why when it raised. The computers are gone and their peer
/// connections have ended (or 3 s went by) before it returns.
inline int runAsLabCar(const LabAppOptions& options, const std::function<void(LabCar)>& work) {
  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  int status = 0;
  const platform::SodiumCrypto crypto;
  platform::SoupHttpClient http;
  const platform::TagLibTagReader tags;
  MemoryStore preferences;
  MemorySecrets secrets;
  preferences.values["relayUrl"] = options.relay;
  webrtc::GstPeerConnectionFactory peers;
  Library library(tags, options.folder / Library::kCacheFileName);
  {
    MusicServers servers{MusicServers::Collaborators{.preferences = preferences,
                                                     .secrets = secrets,
                                                     .http = http,
                                                     .crypto = crypto,
                                                     .peers = &peers,
                                                     .stunServers = options.stun,
                                                     .playLog = printPlayLog}};
    servers.attachLibrary(library);
    try {
      work({http, library, servers});
    } catch (const std::exception& error) {
      std::cout << "FAILED " << error.what() << std::endl;
      status = 1;
    }
  }
  iterateUntil([&] { return peers.running() == 0; }, std::chrono::seconds(3));
  return status;
}

}  // namespace hv::test

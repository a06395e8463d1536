// A metadata lookup against the loopback HTTP server playing the public services, on the
// GLib loop with the desktop HTTP client and tag reader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/metadata/cover_rules.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/desktop/taglib_tag_reader.h"
#include "app/platform/soup/soup_http_client.h"
#include "tests/metadata/fixtures.h"
#include "tests/support/loop.h"
#include "tests/support/loopback_http_server.h"

namespace hv::test {

inline ScriptedAnswer json(std::string body) {
  return ScriptedAnswer{.headers = {{"Content-Type", "application/json"}}, .body = bytesOf(body)};
}

inline ScriptedAnswer image(Bytes body, std::string type = "image/jpeg") {
  return ScriptedAnswer{.headers = {{"Content-Type", type}}, .body = std::move(body)};
}

inline void drainLoop() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class LoopbackLookupTest : public ::testing::Test {
 protected:
  // Requests still running end with callbacks on the loop, while the scheduler is there.
  void TearDown() override {
    lookup.reset();
    client.reset();
    drainLoop();
    server.reset();
    drainLoop();
  }

  /// A lookup over the cover directory in `folder`, every service on the loopback server.
  void makeLookup(bool withTagReader = true) {
    MetadataEndpoints endpoints{.musicBrainz = server->url("/mb"),
                                .coverArtArchive = server->url("/caa"),
                                .deezer = server->url("/deezer"),
                                .itunes = server->url("/itunes"),
                                .wikidata = server->url("/wikidata"),
                                .commons = server->url("/commons")};
    lookup = std::make_shared<MetadataLookup>(MetadataLookup::Collaborators{
        .http = *client,
        .coverDirectory = coverDirectory(),
        .tagReader = withTagReader ? std::make_shared<platform::TagLibTagReader>() : nullptr,
        .endpoints = endpoints});
    runOnLoop(lookup->init());
  }

  std::filesystem::path coverDirectory() const { return folder.path() / "support" / "covers"; }

  std::vector<ReceivedRequest> requestsTo(const std::string& prefix) const {
    std::vector<ReceivedRequest> found;
    for (const auto& request : server->requests())
      if (request.path.starts_with(prefix)) found.push_back(request);
    return found;
  }

  static std::string decodedQuery(const ReceivedRequest& request) {
    return cover_rules::percentDecode(request.query).value_or(request.query);
  }

  GLibScheduler scheduler;
  SchedulerScope scope{scheduler};
  TempFolder folder;
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  std::unique_ptr<platform::SoupHttpClient> client = std::make_unique<platform::SoupHttpClient>();
  std::shared_ptr<MetadataLookup> lookup;
};

}  // namespace hv::test

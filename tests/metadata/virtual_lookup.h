// A metadata lookup on virtual time, its services played by the HTTP client fake, with a
// wall clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/async/virtual_scheduler.h"
#include "app/metadata/metadata_lookup.h"
#include "tests/metadata/fixtures.h"
#include "tests/support/loop.h"

namespace hv::test {

/// Picture bytes as the body of a fake answer.
inline std::string pictureBody(std::size_t size, std::uint8_t seed = 1) {
  const auto bytes = pictureBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

inline FakeHttpClient::Answer jsonAnswer(std::string body) {
  return FakeHttpClient::Answer{.body = std::move(body)};
}

inline FakeHttpClient::Answer imageAnswer(std::size_t size, std::uint8_t seed = 1) {
  return FakeHttpClient::Answer{.contentType = "image/jpeg", .body = pictureBody(size, seed)};
}

class VirtualLookupTest : public ::testing::Test {
 protected:
  /// A lookup over the cover directory in `folder`, as after a start (`init` done).
  std::shared_ptr<MetadataLookup> makeLookup() {
    MetadataEndpoints endpoints{.musicBrainz = "http://mb",
                                .coverArtArchive = "http://caa",
                                .deezer = "http://deezer",
                                .itunes = "http://itunes",
                                .wikidata = "http://wikidata",
                                .commons = "http://commons"};
    auto lookup = std::make_shared<MetadataLookup>(
        MetadataLookup::Collaborators{.http = http,
                                      .coverDirectory = coverDirectory(),
                                      .endpoints = endpoints,
                                      .epochClock = [this] { return epochNow; }});
    runVirtual(scheduler, lookup->init());
    return lookup;
  }

  std::filesystem::path coverDirectory() const { return folder.path() / "covers"; }

  template <class T>
  T run(Task<T> task) {
    return runVirtual(scheduler, std::move(task));
  }

  /// Runs every task side by side to its end and gives their results in order.
  template <class T>
  std::vector<T> runTogether(std::vector<Task<T>> tasks) {
    std::vector<std::optional<T>> results(tasks.size());
    std::size_t finished = 0;
    auto one = [&](Task<T> task, std::size_t index) -> Task<void> {
      results[index].emplace(co_await std::move(task));
      ++finished;
    };
    auto all = [&]() -> Task<void> {
      std::vector<SpawnHandle> handles;
      for (std::size_t i = 0; i < tasks.size(); ++i)
        handles.push_back(spawn(one(std::move(tasks[i]), i)));
      for (int waits = 0; finished < results.size() && waits < 100000; ++waits)
        co_await sleep(std::chrono::milliseconds(10));
    };
    run(all());
    std::vector<T> out;
    for (auto& result : results) {
      EXPECT_TRUE(result.has_value());
      out.push_back(result ? std::move(*result) : T{});
    }
    return out;
  }

  /// Checks that consecutive requests start at least `least` apart.
  static void expectSpacing(const std::vector<FakeHttpClient::Sent>& sent, Duration least) {
    for (std::size_t i = 1; i < sent.size(); ++i)
      EXPECT_GE(sent[i].at - sent[i - 1].at, least) << sent[i - 1].url << " then " << sent[i].url;
  }

  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
  FakeHttpClient http;
  TempFolder folder;
  /// The wall clock the no-photo list reads, in milliseconds since the Unix epoch.
  std::int64_t epochNow = 1'700'000'000'000;
};

}  // namespace hv::test

#include "app/sources/web_source.h"

#include "app/async/diagnostic.h"
#include "app/async/loop_thread.h"
#include "app/sources/web_enrichment.h"

namespace hv {

WebSource::WebSource(Collaborators collaborators)
    : _c(std::move(collaborators)), _requests(_c.http, userAgent), _resolver(_requests) {}

Task<std::vector<Track>> WebSource::resolve(std::string address) {
  assertOnLoopThread();
  return _resolver.resolve(std::move(address));
}

Task<WebAnswer> WebSource::answer(std::string address) {
  return _requests.answer(std::move(address));
}

// --- Reading the tags of web and SSH songs ---

namespace {

// A failure that stops reading is a line on the diagnostic console, never the caller's.
Task<void> reportingFailure(Task<void> running) {
  try {
    co_await std::move(running);
  } catch (const std::exception& error) {
    printDiagnostic(std::string(WebEnrichment::kStoppedLine) + error.what());
  } catch (...) {
    printDiagnostic(std::string(WebEnrichment::kStoppedLine) + "unknown error");
  }
}

}  // namespace

Task<void> WebSource::enrich(Library& library, MetadataLookup& lookup) {
  assertOnLoopThread();
  if (_enriching) co_return;
  _enriching = true;
  // Also when the run is abandoned, so that a later call can start again.
  struct Idle {
    WebSource& source;
    ~Idle() {
      source._enriching = false;
      source.enrichProgress.set(std::nullopt);
    }
  } idle{*this};
  WebEnrichment enrichment = _enrichment();
  auto running = enrichment.run(library, lookup, enrichProgress);
  co_await reportingFailure(std::move(running));
}

WebEnrichment WebSource::_enrichment() const {
  return WebEnrichment({.http = _c.http,
                        .userAgent = userAgent,
                        .tagReader = _c.tagReader,
                        .temporaryDirectory = _c.temporaryDirectory,
                        .sshReader = _c.sshReader});
}

// Songs played that the library does not hold (an address opened from another program, a
// list played without keeping it) are read as the library's are, without their pictures,
// and handed back as they come.
Task<void> WebSource::readDetails(std::vector<TrackRef> songs, DetailsFound found) {
  assertOnLoopThread();
  auto held = std::make_shared<std::vector<TrackRef>>(std::move(songs));
  WebEnrichment::Songs played{
      .all = [held] { return *held; },
      .update = [held,
                 found = std::move(found)](std::map<std::string, Track> changes) -> Task<void> {
        if (changes.empty()) co_return;
        for (auto& song : *held)
          if (auto changed = changes.find(song->path()); changed != changes.end())
            song = std::make_shared<const Track>(changed->second);
        found(changes);
      }};
  EnrichProgress progress;
  WebEnrichment enrichment = _enrichment();
  auto running = enrichment.run(std::move(played), nullptr, progress);
  co_await reportingFailure(std::move(running));
}

}  // namespace hv

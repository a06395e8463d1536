#include "app/sources/web_enrichment.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/library/library.h"
#include "app/metadata/metadata_lookup.h"
#include "app/platform/ssh_client.h"
#include "app/sources/web_source_exception.h"
#include "app/sources/web_text.h"

namespace hv {

namespace {

bool isSshPath(const std::string& path) {
  return path.starts_with("sftp://") || path.starts_with("ssh://");
}

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

/// "scheme://host[:port]" of a web song's address, without any user or password; empty for
/// what is no such address.
std::string serverOf(const std::string& path) {
  const auto scheme = path.find("://");
  if (scheme == std::string::npos) return {};
  const auto start = scheme + 3;
  std::string authority = path.substr(start, path.find_first_of("/?#", start) - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return web::lowerAscii(path.substr(0, start) + authority);
}

}  // namespace

WebEnrichment::WebEnrichment(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _probe({.http = _c.http,
              .userAgent = _c.userAgent,
              .tagReader = _c.tagReader,
              .temporaryDirectory = _c.temporaryDirectory}) {}

Task<void> WebEnrichment::run(Library& library, MetadataLookup& lookup, EnrichProgress& progress) {
  Songs songs{.all = [&library] { return library.webTracks(); },
              .update =
                  [&library](std::map<std::string, Track> changes) {
                    return library.updateWebTracks(std::move(changes));
                  }};
  auto running = run(std::move(songs), &lookup, progress);
  co_await std::move(running);
}

Task<void> WebEnrichment::run(Songs songs, MetadataLookup* lookup, EnrichProgress& progress) {
  for (;;) {
    std::vector<TrackRef> pending;
    for (const auto& track : songs.all())
      if (!track->probed() && !track->live() && _canRead(*track) &&
          !_refusedServers.contains(serverOf(track->path())))
        pending.push_back(track);
    if (pending.empty()) co_return;

    EnrichPass pass(std::move(pending), progress);
    pass.showProgress();
    pass.start(kWorkers, [&] { return _worker(pass, songs, lookup); });
    auto ending = pass.ended();
    co_await std::move(ending);
    auto writing = songs.update(std::exchange(pass.results, {}));
    co_await std::move(writing);
    if (pass.failure) std::rethrow_exception(pass.failure);
  }
}

Task<void> WebEnrichment::_worker(EnrichPass& pass, const Songs& songs, MetadataLookup* lookup) {
  while (!pass.stopped() && pass.next < pass.pending.size()) {
    const TrackRef track = pass.pending[pass.next++];
    auto enriching = _enrichOne(pass, lookup, track);
    co_await std::move(enriching);
    if (pass.stopped()) co_return;
    pass.finishOne();
    if (pass.results.size() >= kBatchSize) {
      auto writing = songs.update(std::exchange(pass.results, {}));
      co_await std::move(writing);
    }
  }
}

Task<void> WebEnrichment::_enrichOne(EnrichPass& pass, MetadataLookup* lookup, TrackRef track) {
  const bool ssh = isSshPath(track->path());
  const std::string server = ssh ? std::string() : serverOf(track->path());
  // Its server refused another song of this pass: this one waits for a later run too.
  if (_refusedServers.contains(server)) co_return;
  const std::string folder = track->folder();
  // One song per folder at a time reads deeply for a picture, and none once a cover is in.
  const bool wantArt = lookup && !pass.claimed.contains(folder) && !lookup->cachedCoverName(*track);
  if (wantArt) pass.claimed.insert(folder);
  bool coverStored = false;
  try {
    auto reading = pass.guard(probe(_readerFor(*track), *track, wantArt));
    ProbeOutcome outcome = co_await std::move(reading);
    pass.results.insert_or_assign(track->path(), outcome.first);
    if (outcome.second) {
      auto storing = lookup->storeCover(std::make_shared<const Track>(outcome.first),
                                        std::move(*outcome.second));
      coverStored = (co_await std::move(storing)).has_value();
    }
  } catch (const PassStopped&) {
    co_return;
  } catch (...) {
    auto error = std::current_exception();
    switch (giveUpOn(error, ssh)) {
      case GiveUp::everything:
        pass.stop(std::move(error));
        co_return;
      case GiveUp::server:
        if (_refusedServers.insert(server).second)
          printDiagnostic(std::string(kSkippedLine) + server + ": " + errorText(error));
        if (wantArt) pass.claimed.erase(folder);
        co_return;
      case GiveUp::song:
        break;
    }
    // The song is given up: marked probed so it is not read again, its listed names kept.
    pass.results.insert_or_assign(track->path(), track->copyWith({}));
  }
  // Let a later song of the folder try for the picture.
  if (wantArt && !coverStored) pass.claimed.erase(folder);
}

WebEnrichment::GiveUp WebEnrichment::giveUpOn(const std::exception_ptr& error, bool ssh) {
  const auto song = [](bool ends) { return ends ? GiveUp::everything : GiveUp::song; };
  try {
    std::rethrow_exception(error);
  } catch (const platform::SftpStatusError&) {
    return GiveUp::song;  // the server is there; it refused this one file
  } catch (const platform::HttpError& failure) {
    // A refusal proves the network works: only that server is away.
    return failure.refused && !ssh ? GiveUp::server : GiveUp::everything;
  } catch (const TimeoutError&) {
    return GiveUp::everything;
  } catch (const WebSourceException& failure) {
    // Without `network`, the web server answered but would not give this file.
    return song(ssh || failure.network);
  } catch (...) {
    return song(ssh);
  }
}

bool WebEnrichment::_canRead(const Track& track) const {
  return !isSshPath(track.path()) || _c.sshReader != nullptr;
}

RangeReader WebEnrichment::_readerFor(const Track& track) {
  if (isSshPath(track.path()))
    return [read = _c.sshReader, path = track.path()](std::int64_t start, std::int64_t end) {
      return read(path, start, end);
    };
  return [this, path = track.path()](std::int64_t start, std::int64_t end) {
    return _probe.fetchRange(path, start, end);
  };
}

}  // namespace hv

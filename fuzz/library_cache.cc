// The library cache reader on arbitrary bytes: it accepts a file or raises with a reason,
// never crashes, and what it accepts writes back to a file that reads the same (paths byte
// for byte, including those that are not UTF-8).
#include "app/library/library_cache.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "fuzz/fuzz_target.h"

namespace {

std::vector<hv::TrackRef> allTracks(const hv::LibraryCacheContents& contents) {
  auto tracks = contents.localTracks;
  tracks.insert(tracks.end(), contents.tracksWithSource.begin(), contents.tracksWithSource.end());
  return tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::LibraryCacheContents first;
  try {
    first = hv::decodeLibraryCache(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  const auto tracks = allTracks(first);
  const auto again = hv::decodeLibraryCache(
      hv::encodeLibraryCache(tracks, first.webSources.value_or(std::vector<std::string>{})));
  const auto reread = allTracks(again);
  if (reread.size() != tracks.size()) std::abort();
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (reread[i]->path() != tracks[i]->path() || reread[i]->title() != tracks[i]->title())
      std::abort();
  return 0;
}

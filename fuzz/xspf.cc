// XSPF playlists on arbitrary bytes: the scanner gives tracks whose texts are no longer than
// the input, and reading them into songs and streams either works or refuses with the
// empty-playlist sentence, never a crash.
#include "app/sources/xspf.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/sources/web_source.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hv::WebUrl base = *hv::WebUrl::parse("https://radio.example/lists/mix.xspf");
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Entities and references only ever shrink the text they stand for.
  for (const hv::XspfTrack& track : hv::xspfTracks(text)) {
    if (track.location.empty() || track.location.size() > size) std::abort();
    if (track.durationMs && *track.durationMs < 0) std::abort();
  }
  if (!hv::looksLikeXspf(text)) return 0;
  try {
    for (const hv::Track& track : hv::WebSource::playlist(base, "fuzz", text))
      if (!track.path().starts_with("http://") && !track.path().starts_with("https://"))
        std::abort();
  } catch (const hv::WebSourceException&) {
  }
  return 0;
}

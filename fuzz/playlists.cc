// Playlist texts on arbitrary bytes: M3U and M3U8 with their EXTINF lines, PLS rows, and
// the HLS markers that make the whole list one stream. Each is read into songs and streams
// or refused with the empty-playlist sentence, never a crash.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/sources/web_source.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hv::WebUrl base = *hv::WebUrl::parse("https://radio.example/lists/mix.m3u");
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const hv::Track& track : hv::WebSource::playlist(base, "fuzz", text))
      if (!track.path().starts_with("http://") && !track.path().starts_with("https://"))
        std::abort();
  } catch (const hv::WebSourceException&) {
  }
  return 0;
}

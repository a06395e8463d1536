// The web-folder link scanner on arbitrary page bytes: every link it gives is a non-empty
// quoted value without "#" and with at most one kind of quote, and resolving it against the
// page never crashes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/sources/page_links.h"
#include "app/sources/web_url.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hv::WebUrl page = *hv::WebUrl::parse("https://music.example/share/Albums/");
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  for (const std::string& link : hv::pageLinks(html)) {
    // A value runs to its own quote, so it can hold the other one, never both.
    if (link.empty() || link.find('#') != std::string::npos) std::abort();
    if (link.find('"') != std::string::npos && link.find('\'') != std::string::npos) std::abort();
    if (link.size() > size) std::abort();
    (void)page.resolve(link);
  }
  return 0;
}

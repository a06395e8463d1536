// The resume file's reader on arbitrary bytes: it accepts a file or raises with a reason,
// never crashes; what it accepts points only inside its own list, and writes back to a
// file that reads the same.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/desktop/playback_memory.h"
#include "fuzz/fuzz_target.h"

namespace {

class NoTags final : public hv::platform::TagReader {
 public:
  std::optional<hv::platform::FileTags> read(const std::filesystem::path&, bool) const override {
    return std::nullopt;
  }
};

using Session = hv::HarmoviaAudioHandler::SavedSession;

bool pointsInside(const Session& session) {
  const auto n = static_cast<int>(session.tracks.size());
  for (const int entry : session.order)
    if (entry < 0 || entry >= n) return false;
  if (session.order.empty()) return session.tracks.empty() && session.index == 0;
  return session.index >= 0 && session.index < static_cast<int>(session.order.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const NoTags tags;
  static const hv::Library library(tags, "/nonexistent/library.json");
  Session session;
  try {
    session = hv::PlaybackMemory::decode(
        std::string_view(reinterpret_cast<const char*>(data), size), library);
  } catch (const std::exception&) {
    return 0;
  }
  if (!pointsInside(session)) std::abort();
  const Session again = hv::PlaybackMemory::decode(hv::PlaybackMemory::encode(session), library);
  if (again.tracks.size() != session.tracks.size() || again.order != session.order ||
      again.index != session.index || again.upNext.size() != session.upNext.size())
    std::abort();
  for (std::size_t i = 0; i < session.tracks.size(); ++i)
    if (again.tracks[i]->path() != session.tracks[i]->path()) std::abort();
  return 0;
}

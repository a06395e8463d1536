// The reading of a computer's song records, on arbitrary text: a record read has an id that
// can name the song ("/"-free, not empty), and written again it reads back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/computer/protocol/song_record.h"
#include "fuzz/fuzz_target.h"

namespace {

bool sameButLoudness(const hv::link::SongRecord& a, const hv::link::SongRecord& b) {
  return a.folder == b.folder && a.id == b.id && a.extension == b.extension && a.title == b.title &&
         a.artist == b.artist && a.album == b.album && a.genre == b.genre &&
         a.trackNumber == b.trackNumber && a.discNumber == b.discNumber && a.year == b.year &&
         a.durationMs == b.durationMs && a.sizeBytes == b.sizeBytes && a.tagged == b.tagged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  hv::link::SongRecord record;
  try {
    record = hv::link::readSongRecord(json);
  } catch (const hv::link::MalformedSongRecord& refused) {
    if (std::string_view(refused.what()).empty()) std::abort();
    return 0;
  }
  if (record.id.empty() || record.id.find('/') != std::string::npos) std::abort();
  const auto again =
      hv::link::readSongRecord(nlohmann::json::parse(hv::link::songRecordJson(record).dump()));
  if (!sameButLoudness(record, again)) std::abort();
  // The loudness is rounded on the way; it may only drop out at the edge of its range.
  if (again.loudness &&
      (!record.loudness ||
       std::abs(again.loudness->integratedLufs - record.loudness->integratedLufs) > 0.006 ||
       std::abs(again.loudness->peak - record.loudness->peak) > 0.00006))
    std::abort();
  return 0;
}

/*
 * Converts a song to its JSON record and back. Reading goes through a small member reader that
 * tells an absent member from one of the wrong type: the first falls back to a default, the second
 * throws and ends the whole read. Two members depart from that: the identifier is required, and an
 * unusable loudness is dropped without an error.
 */
#include "app/computer/protocol/song_record.h"

#include <cmath>
#include <limits>

namespace hv::link {
namespace {

using nlohmann::json;

// Holds a reference to the record, not a copy, so the record must outlive the reader.
class MemberReader {
 public:
  explicit MemberReader(const json& record) : _record(record) {}

  std::optional<std::string> text(const char* key) const {
    const json* value = _find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) refuse(std::string("its \"") + key + "\" isn’t text");
    return value->get<std::string>();
  }
  // A number cut toward zero and kept within the range of Int.
  template <class Int>
  std::optional<Int> whole(const char* key) const {
    const json* value = _find(key);
    if (!value) return std::nullopt;
    if (!value->is_number()) refuse(std::string("its \"") + key + "\" isn’t a number");
    // Going through double lets one path serve integers and fractions: 3.9 gives 3 and -3.9 gives
    // -3. Integers beyond 2^53 may lose their last digits.
    const double real = std::trunc(value->get<double>());
    // NaN must be caught before the bounds: it compares false with both and would reach the cast,
    // which is undefined for it.
    if (std::isnan(real)) return Int{0};
    // The top of a 64-bit range is no double: the bounds are compared as doubles.
    if (real <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    // For a 32-bit int the bound is exactly 2147483648, so 2147483647 still passes to the cast.
    // For 64 bits the maximum already rounds up to 2^63, and adding 1 leaves it there.
    if (real >= double(std::numeric_limits<Int>::max()) + 1.0)
      return std::numeric_limits<Int>::max();
    return static_cast<Int>(real);
  }
  bool isTrue(const char* key) const {
    const json* value = _find(key);
    if (value && !value->is_boolean())
      refuse(std::string("its \"") + key + "\" isn’t true or false");
    return value && value->get<bool>();
  }
  // Static, so that a record that is no object can be refused before a reader is made for it.
  [[noreturn]] static void refuse(const std::string& why) { throw MalformedSongRecord(why); }

 private:
  // Absent and null both become a null pointer; otherwise the result points into the record
  // itself.
  const json* _find(const char* key) const {
    auto found = _record.find(key);
    return found == _record.end() || found->is_null() ? nullptr : &*found;
  }

  const json& _record;
};

// Never refuses: a loudness that is incomplete, of the wrong type or out of range gives none, and
// the song is still read.
std::optional<SongLoudness> loudnessOf(const json& record) {
  const auto loudness = record.find("lu");
  if (loudness == record.end() || !loudness->is_object()) return std::nullopt;
  const auto lufs = loudness->find("i");
  const auto peak = loudness->find("pk");
  if (lufs == loudness->end() || !lufs->is_number() || peak == loudness->end() ||
      !peak->is_number())
    return std::nullopt;
  const double i = lufs->get<double>(), p = peak->get<double>();
  // Both loudness bounds are exclusive. A peak may be 0 or exceed full scale, but must stay below
  // 100.
  if (!std::isfinite(i) || i <= -100 || i >= 20 || !std::isfinite(p) || p < 0 || p >= 100)
    return std::nullopt;
  return SongLoudness{i, p};
}

}  // namespace

// The order of the assignments is the order in the output, as ordered_json keeps insertion order.
nlohmann::ordered_json songRecordJson(const SongRecord& song) {
  nlohmann::ordered_json record;
  record["f"] = song.folder;
  record["id"] = song.id;
  record["ext"] = song.extension;
  record["t"] = song.title;
  record["ar"] = song.artist;
  record["al"] = song.album;
  record["g"] = song.genre;
  record["n"] = song.trackNumber;
  record["d"] = song.discNumber;
  if (song.year) record["y"] = *song.year;
  record["ms"] = song.durationMs;
  record["sz"] = song.sizeBytes;
  record["tg"] = song.tagged;
  if (song.loudness) {
    // Scaling, rounding and scaling back: -14.237 becomes -1424, then -14.24.
    record["lu"] = {{"i", std::round(song.loudness->integratedLufs * 100.0) / 100.0},
                    {"pk", std::round(song.loudness->peak * 10000.0) / 10000.0}};
  }
  return record;
}

SongRecord readSongRecord(const json& record) {
  if (!record.is_object()) MemberReader::refuse("it isn’t an object");
  const MemberReader read(record);
  SongRecord song;
  auto id = read.text("id");
  // The refusal throws, so below this line the identifier is known to hold a value.
  if (!id || id->empty()) read.refuse("it has no \"id\"");
  // A song's path ends in its identifier, which could then not name it again.
  if (id->find('/') != std::string::npos) read.refuse("its \"id\" holds a \"/\"");
  song.id = std::move(*id);
  song.folder = read.text("f").value_or("");
  song.extension = read.text("ext").value_or("");
  song.title = read.text("t").value_or("");
  song.artist = read.text("ar").value_or("");
  song.album = read.text("al").value_or("");
  song.genre = read.text("g").value_or("");
  song.trackNumber = read.whole<int>("n").value_or(0);
  song.discNumber = read.whole<int>("d").value_or(0);
  // Stays optional, unlike the track and disc numbers: an unknown year remains distinct from 0.
  song.year = read.whole<int>("y");
  song.durationMs = read.whole<std::int64_t>("ms").value_or(0);
  song.sizeBytes = read.whole<std::int64_t>("sz").value_or(0);
  song.tagged = read.isTrue("tg");
  song.loudness = loudnessOf(record);
  return song;
}

}  // namespace hv::link

#include "app/computer/track_record.h"

#include <optional>
#include <string>

#include "app/library/pc_track_ref.h"
#include "app/library/whole_numbers.h"

namespace hv {
namespace {

using nlohmann::json;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

class RecordReader {
 public:
  RecordReader(const json& record, std::size_t place, std::string_view computerName)
      : _record(record), _place(place), _computerName(computerName) {}

  std::optional<std::string> text(const char* key) const {
    const json* value = _find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) refuse(std::string("its \"") + key + "\" isn’t text");
    return value->get<std::string>();
  }
  std::string trimmedText(const char* key, const char* otherwise) const {
    const std::string value = trimmed(text(key).value_or(""));
    return value.empty() ? otherwise : value;
  }
  // A number cut to a whole one and kept within the range of T.
  template <class T>
  std::optional<T> whole(const char* key) const {
    const json* value = _find(key);
    if (!value) return std::nullopt;
    if (!value->is_number()) refuse(std::string("its \"") + key + "\" isn’t a number");
    return truncatedInto<T>(value->get<double>());
  }
  bool isTrue(const char* key) const {
    const json* value = _find(key);
    if (value && !value->is_boolean())
      refuse(std::string("its \"") + key + "\" isn’t true or false");
    return value && value->get<bool>();
  }
  [[noreturn]] void refuse(const std::string& why) const {
    throw TrackFormatError("Song " + std::to_string(_place + 1) + " of " +
                           std::string(_computerName) + "’s list can’t be read: " + why + ".");
  }

 private:
  const json* _find(const char* key) const {
    auto found = _record.find(key);
    return found == _record.end() || found->is_null() ? nullptr : &*found;
  }

  const json& _record;
  std::size_t _place;
  std::string_view _computerName;
};

}  // namespace

Track trackFromRecord(const json& record, std::size_t place, std::string_view computerId,
                      std::string_view computerName) {
  const RecordReader read(record, place, computerName);
  if (!record.is_object()) read.refuse("it isn’t an object");
  const auto id = read.text("id");
  if (!id || id->empty()) read.refuse("it has no \"id\"");
  // The path could not name the song again.
  if (id->find('/') != std::string::npos) read.refuse("its \"id\" holds a \"/\"");
  Track::Fields fields;
  fields.path = PcTrackRef::pathFor(computerId, read.text("f").value_or(""), *id,
                                    read.text("ext").value_or(""));
  fields.title = read.trimmedText("t", "Unknown");
  fields.artist = read.trimmedText("ar", "Unknown Artist");
  fields.album = read.trimmedText("al", "Unknown Album");
  fields.genre = read.trimmedText("g", "Unknown Genre");
  fields.trackNumber = read.whole<int>("n").value_or(0);
  fields.discNumber = read.whole<int>("d").value_or(0);
  if (auto year = read.whole<int>("y"); year && *year >= 1) fields.year = year;
  fields.durationMs = read.whole<std::int64_t>("ms").value_or(0);
  fields.sizeBytes = read.whole<std::int64_t>("sz").value_or(0);
  fields.tagged = read.isTrue("tg");
  fields.source = PcTrackRef::sourceFor(computerId);
  fields.probed = true;
  // Optional: older companions do not measure. Anything unlike a loudness is left out.
  if (const auto loudness = record.find("lu"); loudness != record.end() && loudness->is_object()) {
    const auto lufs = loudness->find("i");
    const auto peak = loudness->find("pk");
    if (lufs != loudness->end() && lufs->is_number() && peak != loudness->end() &&
        peak->is_number()) {
      const double i = lufs->get<double>(), p = peak->get<double>();
      if (std::isfinite(i) && i > -100 && i < 20 && std::isfinite(p) && p >= 0 && p < 100) {
        fields.loudnessLufs = float(i);
        fields.loudnessPeak = float(p);
      }
    }
  }
  return Track(std::move(fields));
}

}  // namespace hv

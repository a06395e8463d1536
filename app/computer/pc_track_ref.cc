#include "app/computer/pc_track_ref.h"

#include <glib.h>

#include <cmath>
#include <limits>

#include "app/library/whole_numbers.h"
#include "app/platform/gio/gobject_ptr.h"

namespace hv {
namespace {

using nlohmann::json;

// What a URL component keeps as it is, beyond letters, digits and "-._~".
constexpr const char* kComponentKeeps = "!*'()";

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
    if (!value->is_string()) _refuse(std::string("its \"") + key + "\" isn’t text");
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
    if (!value->is_number()) _refuse(std::string("its \"") + key + "\" isn’t a number");
    return truncatedInto<T>(value->get<double>());
  }
  bool isTrue(const char* key) const {
    const json* value = _find(key);
    if (value && !value->is_boolean())
      _refuse(std::string("its \"") + key + "\" isn’t true or false");
    return value && value->get<bool>();
  }
  [[noreturn]] void _refuse(const std::string& why) const {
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

std::optional<PcTrackRef> PcTrackRef::parse(std::string_view path) {
  if (!path.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = path.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view last = rest.substr(rest.rfind('/') + 1);
  const auto dot = last.rfind('.');
  PcTrackRef ref{std::string(rest.substr(0, slash)), std::string(last), {}};
  if (dot != std::string_view::npos && dot >= 1) {
    ref.trackId = std::string(last.substr(0, dot));
    ref.extension = std::string(last.substr(dot));
  }
  return ref;
}

std::string PcTrackRef::pathFor(std::string_view computerId, std::string_view folder,
                                std::string_view trackId, std::string_view extension) {
  std::string path = sourceFor(computerId) + "/";
  std::string_view rest = folder;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string segment(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    const platform::GCharPtr encoded(g_uri_escape_string(segment.c_str(), kComponentKeeps, FALSE));
    path += encoded.get();
    path += '/';
  }
  path += trackId;
  path += extension;
  return path;
}

std::string PcTrackRef::sourceFor(std::string_view computerId) {
  return std::string(kScheme) + std::string(computerId);
}

Track trackFromRecord(const json& record, std::size_t place, std::string_view computerId,
                      std::string_view computerName) {
  const RecordReader read(record, place, computerName);
  if (!record.is_object()) read._refuse("it isn’t an object");
  const auto id = read.text("id");
  if (!id || id->empty()) read._refuse("it has no \"id\"");
  // The path could not name the song again.
  if (id->find('/') != std::string::npos) read._refuse("its \"id\" holds a \"/\"");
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

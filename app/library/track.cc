/*
 * Builds, copies and stores song records, and works out what a path alone can tell, such as the
 * extension, folder and album key. The public constructors end in a private one, which keeps the
 * song's own values and takes artist, album, genre and source from one pool guarded by a mutex. A
 * changed copy is unpacked into plain fields, altered, and sent through the pool again. What
 * `toJson` writes, `fromJson` reads back under the same short keys: a missing text is an error
 * there, a missing number or flag is not.
 */
#include "app/library/track.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "app/library/file_names.h"
#include "app/library/pc_track_ref.h"
#include "app/library/whole_numbers.h"

namespace hv {
namespace {

// Stored numbers may be written as any JSON number; they are truncated toward zero.
template <class Int>
Int readNumber(const nlohmann::json& json, const char* key, Int missing = 0) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null() || !it->is_number()) return missing;
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    // Integers do not go through the double below, which holds them exactly only up to 2^53. An
    // `int` field given 3000000000 is clamped to 2147483647 instead of wrapping.
    return static_cast<Int>(std::clamp<std::int64_t>(value, std::numeric_limits<Int>::min(),
                                                     std::numeric_limits<Int>::max()));
  }
  const double value = it->get<double>();
  if (std::isnan(value)) return missing;
  return truncatedInto<Int>(value);
}

std::string readText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string())
    throw TrackFormatError(std::string("a track's \"") + key + "\" is missing or not text");
  return it->get<std::string>();
}

bool readFlag(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_boolean() && it->get<bool>();
}

// Every set of shared texts some song alive holds, so that a new song with the same ones
// takes them instead of copies. An entry goes with the last song holding it, so that texts
// no song has left neither stay nor keep the memory around them from being given back.
class SharedTextsPool {
 public:
  using Texts = Track::SharedTexts;
  using Ref = std::shared_ptr<const Texts>;

  Ref intern(const Track::Fields& wanted) {
    // Songs come album by album: most often a thread asks for the texts it just got.
    thread_local Ref last;
    // Needs no lock: `last` belongs to this thread and keeps its const texts alive. It also holds
    // them after their last song is gone, until the thread asks for other texts or ends.
    if (last && same(*last, wanted)) return last;
    Ref found = find(wanted);
    // Replacing `last` may end the texts it held, which takes the lock: after it is let go.
    last = found;
    return found;
  }

 private:
  // The texts in the pool: they leave it when they end.
  struct Pooled : Texts {
    Pooled(Texts texts, SharedTextsPool& owner, std::size_t key)
        : Texts(std::move(texts)), pool(owner), hash(key) {}
    // Runs before the texts themselves are destroyed, so while this thread waits for the lock, one
    // that holds it in `find` can still compare them.
    ~Pooled() { pool.forget(this); }
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;
    SharedTextsPool& pool;
    const std::size_t hash;
  };
  struct Entry {
    const Pooled* texts;  // to tell an ending entry from the one that replaced it
    // Weak, so that the pool itself keeps no texts alive; a strong reference here would stop them
    // from ever ending.
    std::weak_ptr<const Pooled> ref;
  };

  Ref find(const Track::Fields& wanted) {
    const std::size_t hash = hashOf(wanted);
    // Held from the search through the insertion, or two threads wanting the same new texts could
    // each add an entry.
    const std::lock_guard lock(_mutex);
    auto [at, end] = _entries.equal_range(hash);
    for (; at != end; ++at) {
      if (!same(*at->second.texts, wanted)) continue;
      // The last reference may be gone while the entry still stands, because the destructor
      // removes it only after getting the lock. `lock()` then gives null.
      if (Ref alive = at->second.ref.lock()) return alive;
      break;  // ending on another thread: replaced here
    }
    auto made = std::make_shared<const Pooled>(Texts{.artist = wanted.artist,
                                                     .album = wanted.album,
                                                     .genre = wanted.genre,
                                                     .source = wanted.source},
                                               *this, hash);
    const Entry entry{.texts = made.get(), .ref = made};
    // After the break, `at` is the ending entry and is overwritten in place; at `end` nothing
    // matched and an entry is added. Either way equal texts keep one entry.
    if (at != end)
      at->second = entry;
    else
      _entries.emplace(hash, entry);
    return made;
  }

  void forget(const Pooled* texts) {
    const std::lock_guard lock(_mutex);
    auto [at, end] = _entries.equal_range(texts->hash);
    // Compared by address, not by text: if another thread has already replaced the entry of these
    // ending texts, only the new address is found and nothing is removed.
    for (; at != end; ++at)
      if (at->second.texts == texts) {
        _entries.erase(at);
        return;
      }
  }

  static bool same(const Texts& a, const Track::Fields& b) {
    return a.artist == b.artist && a.album == b.album && a.genre == b.genre && a.source == b.source;
  }
  static std::size_t hashOf(const Track::Fields& t) {
    const std::hash<std::string_view> hash;
    // May use only fields that `same` compares, or equal texts could get different hashes and
    // never meet. A collision costs just one more comparison.
    std::size_t h = hash(t.artist);
    h = h * 31 + hash(t.album);
    h = h * 31 + hash(t.genre);
    return t.source ? h * 31 + hash(*t.source) : h;
  }

  std::mutex _mutex;
  // Keyed by the texts' hash: a lookup hashes the texts asked for, never those it passes.
  std::unordered_multimap<std::size_t, Entry> _entries;
};

}  // namespace

std::shared_ptr<const Track::SharedTexts> Track::_sharedTexts(const Fields& fields) {
  // Never destroyed: songs kept by other objects of static life may end after it would.
  static SharedTextsPool& pool = *new SharedTextsPool;
  return pool.intern(fields);
}

// The path and title are moved into the parameters while `f` goes on by reference, so the private
// constructor must not read those two from `f`.
Track::Track(Fields&& f) : Track(std::move(f.path), std::move(f.title), f) {}

Track::Track(const Fields& f) : Track(f.path, f.title, f) {}

// A new field has to be added both here and in `_fields`: an initializer left out still compiles,
// and the value silently falls back to its default in copies.
Track::Track(std::string path, std::string title, const Fields& f)
    : _f{.path = std::move(path),
         .title = std::move(title),
         .durationMs = f.durationMs,
         .sizeBytes = f.sizeBytes,
         .modifiedMs = f.modifiedMs,
         .trackNumber = f.trackNumber,
         .discNumber = f.discNumber,
         .year = f.year,
         .loudnessLufs = f.loudnessLufs,
         .loudnessPeak = f.loudnessPeak,
         .tagged = f.tagged,
         .live = f.live,
         .probed = f.probed},
      _shared(_sharedTexts(f)) {}

Track::Fields Track::_fields() const {
  return {.path = _f.path,
          .title = _f.title,
          .artist = artist(),
          .album = album(),
          .genre = genre(),
          .trackNumber = _f.trackNumber,
          .discNumber = _f.discNumber,
          .year = _f.year,
          .durationMs = _f.durationMs,
          .sizeBytes = _f.sizeBytes,
          .modifiedMs = _f.modifiedMs,
          .tagged = _f.tagged,
          .source = source(),
          .live = _f.live,
          .probed = _f.probed,
          .loudnessLufs = _f.loudnessLufs,
          .loudnessPeak = _f.loudnessPeak};
}

void appendLowerCase(std::string& out, std::string_view text) {
  // Most names are plain ASCII; only the rest needs the Unicode tables.
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* lower = out.data() + start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Drops what was written so far and lowers the whole text again. For "ABÉ", "ab" is already
      // in place when the first byte of "É" is met; it is cut off and "abé" is appended.
      out.resize(start);
      const auto length = static_cast<gssize>(text.size());
      gchar* valid = g_utf8_validate_len(text.data(), static_cast<gsize>(length), nullptr)
                         ? nullptr
                         : g_utf8_make_valid(text.data(), length);
      // `valid` is null when the text was good UTF-8, which is then read by its length; the
      // repaired copy ends in a NUL, hence -1. Both strings are GLib's to free, and g_free accepts
      // null.
      gchar* unicodeLower = valid ? g_utf8_strdown(valid, -1) : g_utf8_strdown(text.data(), length);
      out += unicodeLower;
      g_free(unicodeLower);
      g_free(valid);
      return;
    }
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

std::string lowerCase(std::string_view text) {
  std::string lower;
  appendLowerCase(lower, text);
  return lower;
}

Track Track::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw TrackFormatError("a track is not a JSON object");
  Fields f;
  f.path = pathFromStored(readText(json, "p"));
  f.title = readText(json, "t");
  f.artist = readText(json, "ar");
  f.album = readText(json, "al");
  f.genre = readText(json, "g");
  f.trackNumber = readNumber<int>(json, "n");
  f.discNumber = readNumber<int>(json, "d");
  // `toJson` writes null for an unknown year; without this check it would come back as the year 0.
  if (auto it = json.find("y"); it != json.end() && it->is_number())
    f.year = readNumber<int>(json, "y");
  f.durationMs = readNumber<std::int64_t>(json, "ms");
  f.sizeBytes = readNumber<std::int64_t>(json, "s");
  f.modifiedMs = readNumber<std::int64_t>(json, "m");
  f.tagged = readFlag(json, "tg");
  if (auto it = json.find("src"); it != json.end() && it->is_string())
    f.source = it->get<std::string>();
  f.live = readFlag(json, "lv");
  f.probed = readFlag(json, "pr");
  if (auto lufs = json.find("lu"); lufs != json.end() && lufs->is_number()) {
    f.loudnessLufs = lufs->get<float>();
    if (auto peak = json.find("pk"); peak != json.end() && peak->is_number())
      f.loudnessPeak = peak->get<float>();
  }
  return Track(std::move(f));
}

nlohmann::ordered_json Track::toJson() const {
  nlohmann::ordered_json json = {
      {"p", storedPath(_f.path)},
      {"t", _f.title},
      {"ar", artist()},
      {"al", album()},
      {"g", genre()},
      {"n", _f.trackNumber},
      {"d", _f.discNumber},
      {"y", nullptr},
      {"ms", _f.durationMs},
      {"s", _f.sizeBytes},
      {"m", _f.modifiedMs},
      {"tg", _f.tagged},
  };
  if (_f.year) json["y"] = *_f.year;
  if (source()) json["src"] = *source();
  if (_f.live) json["lv"] = true;
  if (_f.probed) json["pr"] = true;
  // JSON has no NaN, so an unmeasured song leaves out both keys, and `fromJson` then keeps the NaN
  // default.
  if (!std::isnan(_f.loudnessLufs)) {
    json["lu"] = _f.loudnessLufs;
    json["pk"] = _f.loudnessPeak;
  }
  return json;
}

Track Track::copyWith(const Changes& c) const {
  Fields f = _fields();
  f.title = c.title.value_or(f.title);
  f.artist = c.artist.value_or(f.artist);
  f.album = c.album.value_or(f.album);
  f.genre = c.genre.value_or(f.genre);
  f.trackNumber = c.trackNumber.value_or(f.trackNumber);
  f.discNumber = c.discNumber.value_or(f.discNumber);
  // An unset year keeps the old one, so a known year can be replaced here but not cleared.
  if (c.year) f.year = c.year;
  f.durationMs = c.durationMs.value_or(f.durationMs);
  f.tagged = c.tagged.value_or(f.tagged);
  f.probed = true;
  return Track(std::move(f));
}

Track Track::withLoudness(const platform::Loudness& loudness) const {
  // The copy shares the pooled texts directly, without asking the pool, as none of them changes.
  Track track = *this;
  track._f.loudnessLufs = float(loudness.integratedLufs);
  track._f.loudnessPeak = float(loudness.peak);
  return track;
}

std::optional<std::chrono::milliseconds> Track::duration() const {
  if (_f.durationMs < 1) return std::nullopt;
  return std::chrono::milliseconds(_f.durationMs);
}

std::string pathExtension(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A "." before the last "/" belongs to a folder: "/a.b/song" has no extension, while
  // "/a.b/Song.MP3" gives ".mp3".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

std::string audioContentType(std::string_view path) {
  const std::string ext = pathExtension(path);
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".m4a" || ext == ".aac") return "audio/mp4";
  if (ext == ".ogg" || ext == ".oga") return "audio/ogg";
  if (ext == ".opus") return "audio/opus";
  if (ext == ".wav") return "audio/wav";
  return "application/octet-stream";
}

std::string Track::folder() const {
  const auto slash = _f.path.rfind('/');
  // "/music/a/song.mp3" gives "/music/a"; for "/song.mp3" the cut would leave an empty text, so
  // the path itself is returned.
  if (slash == std::string::npos || slash == 0) return _f.path;
  return _f.path.substr(0, slash);
}

std::string Track::albumKey() const {
  // An album "Live" in "/music/a" gets "live::/music/a", so the same title in another folder is
  // another album. The folder keeps its letter case.
  return lowerCase(album()) + "::" + folder();
}

bool Track::isRemote() const {
  return _f.path.starts_with("http://") || _f.path.starts_with("https://");
}
bool Track::isSftp() const {
  return _f.path.starts_with("sftp://");
}
bool Track::isPc() const {
  return PcTrackRef::isPcPath(_f.path);
}
bool Track::isContent() const {
  return _f.path.starts_with("content://");
}

platform::MediaItem Track::toMediaItem() const {
  platform::MediaItem item;
  item.id = _f.path;
  item.title = _f.title;
  item.album = album();
  item.artist = artist();
  item.genre = genre();
  if (auto length = duration()) item.duration = *length;
  item.playable = true;
  item.extras["path"] = _f.path;
  if (_f.year) item.extras["year"] = std::to_string(*_f.year);
  return item;
}

}  // namespace hv

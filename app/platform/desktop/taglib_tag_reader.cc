/*
 * Turns one audio file into a FileTags through TagLib. The read opens the file once and draws on
 * two views of it: the plain tag, and the property map that keeps multiple values separate. Small
 * helpers turn absent or empty values into nullopt, so a missing detail leaves its field unset
 * instead of failing the read. Cover art is copied last, and only on request.
 */
#include "app/platform/desktop/taglib_tag_reader.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <cstdlib>

namespace hv::platform {
namespace {

std::optional<std::string> text(const TagLib::String& value) {
  if (value.isEmpty()) return std::nullopt;
  // The true asks TagLib for UTF-8 rather than Latin-1.
  return value.to8Bit(true);
}

// "3/12" and "3" both mean 3; anything unreadable is missing.
std::optional<int> leadingNumber(const TagLib::PropertyMap& properties, const char* key) {
  auto found = properties.find(key);
  if (found == properties.end() || found->second.isEmpty()) return std::nullopt;
  const std::string value = found->second.front().to8Bit(true);
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  // No digits were consumed, as with "A". For "3/12" strtol stops at the slash, so end has moved
  // on and 3 is kept.
  if (end == value.c_str()) return std::nullopt;
  return static_cast<int>(number);
}

std::optional<std::string> firstValue(const TagLib::PropertyMap& properties, const char* key) {
  auto found = properties.find(key);
  if (found == properties.end() || found->second.isEmpty()) return std::nullopt;
  return text(found->second.front());
}

void readPicture(TagLib::File* file, FileTags& tags) {
  // Copies the bytes, because TagLib's picture data belongs to the file object, which goes away
  // with the FileRef in read().
  auto take = [&](const TagLib::ByteVector& data, const TagLib::String& mime) {
    tags.picture = Bytes(data.begin(), data.end());
    tags.pictureMimeType = mime.to8Bit(true);
  };
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file); mpeg && mpeg->ID3v2Tag()) {
    const auto& frames = mpeg->ID3v2Tag()->frameListMap()["APIC"];
    if (!frames.isEmpty())
      if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front()))
        take(picture->picture(), picture->mimeType());
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file);
             flac && !flac->pictureList().isEmpty()) {
    take(flac->pictureList().front()->data(), flac->pictureList().front()->mimeType());
  }
}

}  // namespace

std::optional<FileTags> TagLibTagReader::read(const std::filesystem::path& path,
                                              bool withPicture) const {
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Fast);
  // TagLib could not open the file or found no format for it.
  if (ref.isNull()) return std::nullopt;
  FileTags tags;
  if (TagLib::Tag* tag = ref.tag()) {
    const TagLib::PropertyMap properties = ref.file()->properties();
    tags.title = text(tag->title());
    // The tag's own texts join several values into one ("Soul Funk" for two genres); the
    // property map keeps them apart, so the first artist and genre are the song's.
    tags.artist = firstValue(properties, "ARTIST");
    if (!tags.artist) tags.artist = text(tag->artist());
    tags.album = text(tag->album());
    if (auto found = properties.find("GENRE"); found != properties.end()) {
      for (const auto& genre : found->second)
        if (!genre.isEmpty()) tags.genres.push_back(genre.to8Bit(true));
    } else {
      // Used only when the map has no GENRE key: "Soul;Funk" becomes two genres.
      for (const auto& genre : TagLib::StringList::split(tag->genre(), ";"))
        if (!genre.isEmpty()) tags.genres.push_back(genre.to8Bit(true));
    }
    // TagLib reports an absent track or year as 0, so zero leaves the field unset.
    if (tag->track() > 0) tags.trackNumber = static_cast<int>(tag->track());
    if (tag->year() > 0) tags.year = static_cast<int>(tag->year());
    tags.discNumber = leadingNumber(properties, "DISCNUMBER");
    if (auto found = properties.find("ALBUMARTIST");
        found != properties.end() && !found->second.isEmpty())
      tags.albumArtist = text(found->second.front());
  }
  // Stands outside the tag branch, so the length does not depend on a tag being there.
  if (auto* audio = ref.audioProperties()) tags.durationMs = audio->lengthInMilliseconds();
  if (withPicture) readPicture(ref.file(), tags);
  return tags;
}

}  // namespace hv::platform

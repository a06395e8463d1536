// The general tag reader on TagLib.
#pragma once

#include "app/platform/tag_reader.h"

namespace hv::platform {

/// Reads MP3, FLAC, MP4/AAC, Ogg, Opus and WAV tags and lengths through TagLib.
class TagLibTagReader final : public TagReader {
 public:
  std::optional<FileTags> read(const std::filesystem::path& file, bool withPicture) const override;
};

}  // namespace hv::platform

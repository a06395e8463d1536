// Turning music files into tracks: tags from the tag reader, the probe as fallback, and
// names from the file path when the tags say nothing. Blocking: runs on a worker.
#pragma once

#include <string>
#include <vector>

#include "app/library/track.h"
#include "app/platform/tag_reader.h"

namespace hv {

/// One track per path, in order; a file nothing can be read from still becomes a track
/// named from its path.
std::vector<Track> readTagsInIsolate(const std::vector<std::string>& paths,
                                     const platform::TagReader& reader);

}  // namespace hv

// Several files opened at once, as one list.
#pragma once

#include <optional>
#include <vector>

#include "app/library/library.h"
#include "app/library/track.h"
#include "app/platform/host_channel.h"

namespace hv {

/// The songs of opened items, in their order: the library's record of each file, else a
/// song titled after its file name. None when any item is not a local file, since web
/// addresses must be resolved into their songs first.
std::optional<std::vector<TrackRef>> openedFileTracks(
    const Library& library, const std::vector<platform::HostArguments>& items);

}  // namespace hv

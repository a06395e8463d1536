// Several files opened at once, as one list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/library/library.h"
#include "app/library/track.h"
#include "app/platform/host_channel.h"

namespace hv {

/// The local paths of opened items, in their order. None when any item is not a local
/// file, since web addresses must be resolved into their songs first.
std::optional<std::vector<std::string>> openedFilePaths(
    const std::vector<platform::HostArguments>& items);

/// The songs of opened files, in their order (`Library::songForFile` of each).
Task<std::vector<TrackRef>> openedFileTracks(const Library& library,
                                             std::vector<std::string> paths);

}  // namespace hv

// The programs the library benchmark measures against: MPD's database update and find.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv::bench {

/// Seconds MPD takes to update an empty database with every song of `music`: a private
/// mpd (127.0.0.1, a free port, null audio output, no zeroconf, its files in `workFolder`)
/// is started on a copy of an empty database and `mpc update --wait` is timed; mpd is then
/// stopped by its process id. Throws std::runtime_error when mpd or mpc fail or take more
/// than two minutes.
double timeMpdUpdate(const std::filesystem::path& music, const std::filesystem::path& workFolder);

/// Seconds `find DIR -type f -printf '%s %T@\n'` takes on `folder`, its output discarded.
double timeFind(const std::filesystem::path& folder);

/// Runs a program to its end (at most two minutes) with its standard output and error in
/// `outputFile`, and gives that output. Throws std::runtime_error when it fails.
std::string outputOf(const std::vector<std::string>& arguments,
                     const std::filesystem::path& outputFile);

}  // namespace hv::bench

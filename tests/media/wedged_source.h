// A web source that wedges: it serves part of a file, then ignores every request to stop.
#pragma once

#include <cstddef>
#include <string>

namespace hv::test {

/// An http:// address that playbin reads through a test element instead of the network:
/// the first `servedBytes` of `file` come at once, then the element's read blocks and
/// ignores the requests to stop that a state change sends, letting go only 5 s after the
/// first of them (or at `releaseWedgedSources`). Taking such a pipeline to NULL blocks the
/// thread that does it for those 5 s, as a source wedged in a network read would.
std::string wedgedUrl(const std::string& file, std::size_t servedBytes);

/// How many reads have blocked, and how many of them were asked to stop since.
int wedgedReads();
int wedgedReadsAskedToStop();

/// Lets every blocked read go at once.
void releaseWedgedSources();

}  // namespace hv::test

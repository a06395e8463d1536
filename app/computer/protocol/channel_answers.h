// The members of the computer's answers that are not song records: its "hello", a page of
// its library and its answer to a ping through the relay. Both sides name them from here.
#pragma once

namespace hv::link {

/// The answer to "hello": the library's version and song count, the computer's name and
/// the lanes it takes beside the main link (none from older computers).
namespace hello {
inline constexpr const char* kLibraryVersion = "library_version";
inline constexpr const char* kSongs = "songs";
inline constexpr const char* kName = "name";
inline constexpr const char* kLanes = "lanes";
}  // namespace hello

/// One page of "library": the version the page belongs to, the song count and the records.
namespace page {
inline constexpr const char* kVersion = "version";
inline constexpr const char* kTotal = "total";
inline constexpr const char* kTracks = "tracks";
}  // namespace page

/// The payload of a ping's answer: the song count.
namespace ping {
inline constexpr const char* kSongs = "songs";
}  // namespace ping

}  // namespace hv::link

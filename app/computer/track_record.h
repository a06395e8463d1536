// A computer's song list, one record at a time: the track each record makes, with its path
// naming the computer and the song.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/library/track.h"

namespace hv {

/// The track made of one record of a computer's song list. Raises `TrackFormatError` with a
/// sentence naming the record (its place in the list) when "id" is missing or a member has
/// the wrong type.
Track trackFromRecord(const nlohmann::json& record, std::size_t place, std::string_view computerId,
                      std::string_view computerName);

}  // namespace hv

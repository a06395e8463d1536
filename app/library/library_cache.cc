#include "app/library/library_cache.h"

#include <nlohmann/json.hpp>

namespace hv {
namespace {

constexpr int kLayoutVersion = 2;

}  // namespace

LibraryCacheContents decodeLibraryCache(const std::string& text) {
  const auto json = nlohmann::json::parse(text);
  LibraryCacheContents contents;
  const nlohmann::json* list = nullptr;
  bool current = false;
  if (json.is_object()) {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    auto tracks = json.find("tracks");
    list = tracks == json.end() ? &kEmpty : &*tracks;
    contents.webSources.emplace();
    if (auto web = json.find("web"); web != json.end() && web->is_array())
      for (const auto& source : *web)
        if (source.is_string()) contents.webSources->push_back(source.get<std::string>());
    auto version = json.find("v");
    current = version != json.end() && version->is_number_integer() && *version == kLayoutVersion;
  } else if (json.is_array()) {
    list = &json;
  } else {
    throw std::runtime_error("the cache holds neither an object nor a list");
  }
  if (!list->is_array()) throw std::runtime_error("the cache's \"tracks\" is not a list");
  for (const auto& item : *list) {
    Track track = Track::fromJson(item);
    if (track.source())
      contents.tracksWithSource.push_back(std::move(track));
    else if (current)
      contents.localTracks.push_back(std::move(track));
  }
  return contents;
}

std::string encodeLibraryCache(const std::vector<TrackRef>& tracks,
                               const std::vector<std::string>& webSources) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& track : tracks) list.push_back(track->toJson());
  nlohmann::ordered_json cache = {
      {"v", kLayoutVersion}, {"tracks", std::move(list)}, {"web", webSources}};
  return cache.dump();
}

}  // namespace hv

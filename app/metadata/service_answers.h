// Reading the public services' answers: JSON fields that may be missing or of another
// type, and whether an answer is a picture. Every reader tolerates a missing field.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/library/track.h"
#include "app/metadata/request_queue.h"

namespace hv::answers {

/// Whether the content type names an image; a missing one counts as one when `missingIsImage`.
inline bool isImage(const std::optional<std::string>& contentType, bool missingIsImage) {
  if (!contentType) return missingIsImage;
  return lowerCase(*contentType).starts_with("image/");
}

/// The answer's body as JSON; raises on a body that is not JSON.
inline nlohmann::json parseJson(const FetchedAnswer& answer) {
  return nlohmann::json::parse(answer.body.begin(), answer.body.end());
}

/// The text under `key` of an object; none when absent, null or not text.
inline std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

/// An identifier written as text or as a whole number; none otherwise.
inline std::optional<std::string> idOf(const nlohmann::json& object, const char* key) {
  if (auto text = textOf(object, key)) return text;
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
  if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
  return std::nullopt;
}

/// A number under `key`, written as a number or a numeric text; 0 when absent.
inline double numberOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto found = object.find(key);
  if (found == object.end()) return 0;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) {
    try {
      return std::stod(found->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

/// A search hit's "score"; 0 when absent.
inline double scoreOf(const nlohmann::json& object) {
  return numberOf(object, "score");
}

/// The list under `key`; an empty one when absent or not a list.
inline const nlohmann::json& listOf(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kEmpty = nlohmann::json::array();
  if (!object.is_object()) return kEmpty;
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kEmpty;
}

/// The object under `key`; an empty one when absent or not an object.
inline const nlohmann::json& objectOf(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  if (!object.is_object()) return kEmpty;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? *found : kEmpty;
}

}  // namespace hv::answers

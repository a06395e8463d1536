/*
 * Reads the preferences file once, during construction, into a JSON object that answers the later
 * reads. A change goes into that object first, then the whole object is rendered and handed to the
 * atomic writer, so `get` sees a new value before its write has finished. Values are converted to
 * setting types only when asked for.
 */
#include "app/platform/desktop/json_preferences_store.h"

#include <glib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/async/diagnostic.h"
#include "app/platform/desktop/xdg_directories.h"
#include "app/platform/files/atomic_file.h"

namespace hv::platform {
namespace {

constexpr const char* kFileName = "preferences.json";

// A number written as 1.0 is a float to the parser and gives none. One item that is not text
// rejects the whole list, while an empty array gives an empty list.
std::optional<PreferenceValue> toValue(const nlohmann::ordered_json& json) {
  if (json.is_boolean()) return json.get<bool>();
  if (json.is_number_integer()) return json.get<std::int64_t>();
  if (json.is_string()) return json.get<std::string>();
  if (json.is_array()) {
    std::vector<std::string> texts;
    for (const auto& item : json) {
      if (!item.is_string()) return std::nullopt;
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }
  return std::nullopt;
}

nlohmann::ordered_json toJson(const PreferenceValue& value) {
  return std::visit([](const auto& v) { return nlohmann::ordered_json(v); }, value);
}

// A name for the unreadable file that no earlier one took.
std::filesystem::path asideName(const std::filesystem::path& file) {
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto aside = file;
  aside += ".unreadable-" + std::to_string(stamp);
  // Two unreadable files within one second share a stamp, so the second name ends in "-2". A
  // rename would replace an existing file, hence the check.
  for (int n = 2; std::filesystem::exists(aside) && n < 1000; ++n) {
    aside = file;
    aside += ".unreadable-" + std::to_string(stamp) + "-" + std::to_string(n);
  }
  return aside;
}

}  // namespace

JsonPreferencesStore::JsonPreferencesStore(std::filesystem::path file) : _file(std::move(file)) {
  load();
}

std::filesystem::path JsonPreferencesStore::defaultFile() {
  return XdgDirectories::configurationFolder() / kFileName;
}

void JsonPreferencesStore::load() {
  removeLeftoverTemporaries(_file);
  std::ifstream in(_file, std::ios::binary);
  if (!in) return;  // first start
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto values = nlohmann::ordered_json::parse(text.str());
    // Valid JSON such as a list takes the same path as a syntax error; `_values` is assigned only
    // afterwards, so it stays an empty object.
    if (!values.is_object()) throw std::runtime_error("the file does not hold a JSON object");
    _values = std::move(values);
  } catch (const std::exception& error) {
    const auto aside = asideName(_file);
    // With an error code the rename does not throw: a failure only changes the message.
    std::error_code renameError;
    std::filesystem::rename(_file, aside, renameError);
    printDiagnostic("Preferences unreadable: " + std::string(error.what()) + "; kept as " +
                    (renameError ? "is, could not be moved" : aside.filename().string()));
  }
}

std::optional<PreferenceValue> JsonPreferencesStore::get(const std::string& key) const {
  auto it = _values.find(key);
  return it == _values.end() ? std::nullopt : toValue(*it);
}

Task<void> JsonPreferencesStore::set(std::string key, PreferenceValue value) {
  _values[key] = toJson(value);
  co_await save();
}

Task<void> JsonPreferencesStore::remove(std::string key) {
  // An absent key changes nothing, so no write is made.
  if (_values.erase(key) == 0) co_return;
  co_await save();
}

Task<void> JsonPreferencesStore::save() {
  // The text is rendered here, so the writer's background work never reads `_values` while it
  // changes. Invalid UTF-8 is replaced instead of making `dump` throw.
  AtomicFileWriter::Render render =
      [text = _values.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
              "\n"] { return text; };
  co_await _writer.write(std::move(render));
}

}  // namespace hv::platform

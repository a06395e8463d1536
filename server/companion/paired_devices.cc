/*
 * Keeps the paired devices in memory and copies each change to a JSON file. The constructor reads
 * the file once, and lookups are answered from memory after that. `add` and `remove` change the
 * list first and then wait for `_save` to write all of it, so other code on the loop can see a
 * change before the file has it.
 */
#include "server/companion/paired_devices.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/async/loop_thread.h"
#include "server/companion/companion_error.h"

namespace hv::companion {
namespace {

using nlohmann::json;

std::vector<PairedDevice> readDevices(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return {};
  try {
    std::ifstream in(file, std::ios::binary);
    const json list =
        json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::vector<PairedDevice> read;
    for (const auto& device : list.at("devices"))
      read.push_back({device.at("key"), device.at("name"), device.at("paired_at")});
    return read;
  } catch (const json::exception&) {
    throw CompanionError("The list of paired devices in " + file.string() +
                         " is damaged. Restore it from a backup, or delete it and pair your "
                         "devices again.");
  }
}

}  // namespace

// `_devices` is declared before `_file` and so is initialised first. Swapping the two members
// would read from a path already moved away.
PairedDevices::PairedDevices(std::filesystem::path file)
    : _devices(readDevices(file)), _file(std::move(file)) {}

bool PairedDevices::contains(std::string_view key) const {
  return std::any_of(_devices.begin(), _devices.end(),
                     [&](const PairedDevice& device) { return device.key == key; });
}

Task<void> PairedDevices::add(PairedDevice device) {
  assertOnLoopThread();
  // Removing the known entry first leaves one entry for this key.
  std::erase_if(_devices, [&](const PairedDevice& known) { return known.key == device.key; });
  _devices.push_back(std::move(device));
  co_await _save();
}

Task<bool> PairedDevices::remove(std::string key) {
  assertOnLoopThread();
  // An unknown key changes nothing, so the file is not written.
  if (std::erase_if(_devices, [&](const PairedDevice& known) { return known.key == key; }) == 0)
    co_return false;
  co_await _save();
  co_return true;
}

Task<void> PairedDevices::_save() {
  json devices = json::array();
  for (const auto& device : _devices)
    devices.push_back({{"key", device.key}, {"name", device.name}, {"paired_at", device.pairedAt}});
  // The text is made here, in the capture, and not when the writer calls the function. The
  // function therefore never touches `_devices`, which may change during the wait.
  platform::AtomicFileWriter::Render render = [text = json{{"devices", devices}}.dump(2)] {
    return text;
  };
  co_await _file.write(std::move(render));
}

}  // namespace hv::companion

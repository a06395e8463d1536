// The devices paired with this computer, kept in a file of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/task.h"
#include "app/platform/files/atomic_file_writer.h"

namespace hv::companion {

/// One paired app: its public key (standard base64), the name it gave, and when it paired
/// (Unix seconds).
struct PairedDevice {
  std::string key;
  std::string name;
  std::int64_t pairedAt = 0;
};

/// The paired apps, in pairing order, written to their file (readable by its owner only,
/// replaced atomically) after every change. Loop thread only.
class PairedDevices {
 public:
  /// Reads `file`; an empty list when it does not exist. Raises `CompanionError` when it
  /// exists but cannot be read: starting without the devices would ignore them silently.
  /// Blocking.
  explicit PairedDevices(std::filesystem::path file);

  const std::vector<PairedDevice>& devices() const { return _devices; }
  bool contains(std::string_view key) const;
  /// Adds a device, or renames it and moves it to the end when its key is known.
  Task<void> add(PairedDevice device);
  /// Forgets the device of `key`; false when there was none.
  Task<bool> remove(std::string key);

 private:
  Task<void> _save();

  std::vector<PairedDevice> _devices;
  platform::AtomicFileWriter _file;
};

}  // namespace hv::companion

// Keeping a file in step with changing contents: one atomic write at a time, newest wins.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/async/async_event.h"
#include "app/async/task.h"

namespace hv::platform {

/// Writes a file on a background worker, atomically (see writeFileAtomically). Writes asked
/// for while one runs are folded into the next one, which renders the newest contents, so
/// an older snapshot is never renamed over a newer one. Loop thread only.
class AtomicFileWriter {
 public:
  /// Renders the file's contents; runs on a worker, so it must own what it reads.
  using Render = std::function<std::string()>;

  explicit AtomicFileWriter(std::filesystem::path file) : _file(std::move(file)) {}

  const std::filesystem::path& file() const { return _file; }
  /// Completes once the file holds these contents or newer ones; raises std::system_error
  /// when that write fails.
  Task<void> write(Render render);

 private:
  std::filesystem::path _file;
  Render _newest;
  unsigned long _asked = 0;
  unsigned long _written = 0;
  bool _writing = false;
  AsyncEvent _writeEnded;
};

}  // namespace hv::platform

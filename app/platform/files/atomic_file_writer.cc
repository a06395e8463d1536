/*
 * Numbers each request and loops until `_written` reaches that number, so requests made during a
 * write share the next one.
 */
#include "app/platform/files/atomic_file_writer.h"

#include "app/async/background.h"
#include "app/platform/files/atomic_file.h"

namespace hv::platform {

Task<void> AtomicFileWriter::write(Render render) {
  _newest = std::move(render);
  const unsigned long wanted = ++_asked;
  while (_written < wanted) {
    if (_writing) {
      co_await _writeEnded.wait();
      continue;
    }
    _writing = true;
    // Taken together with `_newest`, before suspending: if requests 2 and 3 arrive while 1 is
    // being written, `_written` becomes 1 and one more write covers both.
    const unsigned long snapshot = _asked;
    std::exception_ptr failure;
    try {
      auto job = [file = _file, contents = _newest] { writeFileAtomically(file, contents()); };
      co_await runInBackground(std::move(job));
      _written = snapshot;
    } catch (...) {
      failure = std::current_exception();
    }
    // Reset on failure too, so that a woken waiter can start its own attempt.
    _writing = false;
    _writeEnded.notifyAll();
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace hv::platform

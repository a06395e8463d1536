#include "app/platform/ssh/sftp_reads.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/platform/ssh/ssh_worker.h"

namespace hv::platform::ssh {

SftpReads::~SftpReads() {
  for (auto& [key, read] : _reads) release(std::move(read.link));
}

void SftpReads::start(std::uint64_t file, sftp_file handle, std::uint64_t offset,
                      std::uint64_t count, std::shared_ptr<ReadLink> link) {
  const std::uint64_t end = count > UINT64_MAX - offset ? UINT64_MAX : offset + count;
  Read read{file, handle, offset, offset, end};
  read.link = std::move(link);
  if (count == 0) {
    finish(read);
    release(std::move(read.link));
    return;
  }
  _reads.emplace(++_lastRead, std::move(read));
}

void SftpReads::pump(const Failure& failure) {
  noticeCancels();
  while (!_due.empty() && collect(false, failure)) {
  }
  send(failure);
  removeOver();
}

void SftpReads::settle(const Failure& failure) {
  // Bounded: every pass answers (or fails) one request.
  while (!_due.empty()) collect(true, failure);
  removeOver();
}

void SftpReads::endFile(std::uint64_t file, const std::exception_ptr& error) {
  for (auto& [key, read] : _reads)
    if (read.file == file && !read.over) fail(read, error);
  removeOver();
}

void SftpReads::endAll(const std::exception_ptr& error) {
  for (auto& [key, read] : _reads) {
    if (!read.over) fail(read, error);
    release(std::move(read.link));
  }
  _reads.clear();
  _due.clear();
}

bool SftpReads::collect(bool wait, const Failure& failure) {
  const Request request = _due.front();
  Read& read = _reads.at(request.read);
  if (wait)
    sftp_file_set_blocking(read.handle);
  else
    sftp_file_set_nonblocking(read.handle);
  // Another read of the same handle may have met the end of the file, which libssh keeps
  // as a flag on the handle that would stop this answer from being taken at all.
  sftp_seek64(read.handle, read.position);
  Bytes buffer(request.length);
  const int answer = sftp_async_read(read.handle, buffer.data(), request.length, request.id);
  if (answer == SSH_AGAIN) return false;
  _due.pop_front();
  --read.due;
  _worker.answered(!_due.empty());

  if (read.over || read.resyncing || read.position >= read.end) {
    // Dropped: nobody wants it, or it lies beyond a short answer or the end of the file.
  } else if (answer < 0) {
    fail(read, failure());
  } else if (answer == 0) {
    // The file ends here; what is still due asks beyond it.
    read.end = read.position;
  } else {
    buffer.resize(static_cast<std::size_t>(answer));
    deliver(read, std::move(buffer));
    if (static_cast<std::uint32_t>(answer) < request.length && read.position < read.end)
      read.resyncing = true;
  }
  if (read.resyncing && read.due == 0) {
    read.resyncing = false;
    read.next = read.position;
  }
  if (!read.over && read.position >= read.end && read.due == 0) finish(read);
  return true;
}

void SftpReads::send(const Failure& failure) {
  for (auto& [key, read] : _reads) {
    if (read.over || read.resyncing) continue;
    const auto waiting = read.sent - read.link->taken.load();
    while (read.next < read.end && read.due + waiting < kWindow) {
      const auto length =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, read.end - read.next));
      sftp_seek64(read.handle, read.next);
      const int id = sftp_async_read_begin(read.handle, length);
      if (id < 0) {
        fail(read, failure());
        break;
      }
      _due.push_back({id, key, length});
      ++read.due;
      read.next += length;
      _worker.awaitingAnswer();
    }
  }
}

void SftpReads::deliver(Read& read, Bytes chunk) {
  read.position += chunk.size();
  ++read.sent;
  _loop.post([link = read.link, chunk = std::move(chunk)]() mutable {
    link->channel.push(std::move(chunk));
  });
}

void SftpReads::finish(Read& read) {
  read.over = true;
  _loop.post([link = read.link] { link->channel.close(); });
}

void SftpReads::fail(Read& read, std::exception_ptr error) {
  read.over = true;
  _loop.post([link = read.link, error = std::move(error)] { link->channel.fail(error); });
}

void SftpReads::noticeCancels() {
  for (auto& [key, read] : _reads)
    if (read.link->cancelled.load()) read.over = true;
}

void SftpReads::removeOver() {
  for (auto it = _reads.begin(); it != _reads.end();) {
    if (it->second.over && it->second.due == 0) {
      release(std::move(it->second.link));
      it = _reads.erase(it);
    } else {
      ++it;
    }
  }
}

void SftpReads::release(std::shared_ptr<ReadLink> link) {
  // The channel belongs to the loop, so its last reference is dropped there.
  if (link) _loop.post([link = std::move(link)] {});
}

}  // namespace hv::platform::ssh

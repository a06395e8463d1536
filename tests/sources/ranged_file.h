// A loopback HTTP answer that serves a file the way file servers answer Range requests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/loopback_http_server.h"

namespace hv::test {

/// Answers as a file server does: a Range request with 206 and the part of `file` it covers
/// (cut at the end of the file), or 416 when it starts past the end; no Range, the whole file.
inline LoopbackHttpServer::Handler rangedFile(Bytes file, Duration headDelay = {}) {
  auto shared = std::make_shared<const Bytes>(std::move(file));
  return [shared, headDelay](const ReceivedRequest& request) {
    const auto size = static_cast<std::int64_t>(shared->size());
    const std::string range = request.header("Range").value_or("");
    std::int64_t start = 0, end = size - 1;
    if (std::sscanf(range.c_str(), "bytes=%ld-%ld", &start, &end) != 2)
      return ScriptedAnswer{.body = *shared, .headDelay = headDelay};
    if (start >= size)
      return ScriptedAnswer{.status = 416,
                            .headers = {{"Content-Range", "bytes */" + std::to_string(size)}}};
    end = std::min(end, size - 1);
    return ScriptedAnswer{
        .status = 206,
        .headers = {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                          "/" + std::to_string(size)}},
        .body = Bytes(shared->begin() + start, shared->begin() + end + 1),
        .headDelay = headDelay};
  };
}

}  // namespace hv::test

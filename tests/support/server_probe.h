// Plain-socket clients that probe an HTTP server process from outside: kept-alive
// requests, slow senders, crowds connecting at once, and the server's open descriptors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace hv::test {

/// A blocking connection to 127.0.0.1:`port`; raises std::runtime_error when refused or
/// not accepted in 3 s.
int connectLoopback(int port);

/// How many descriptors the process `pid` has open.
std::size_t openDescriptors(pid_t pid);

/// Reads one whole answer (head and Content-Length body) from `fd`, waiting at most
/// `limit`; returns it, or empty text when the connection ended or the time ran out.
std::string readAnswer(int fd, std::chrono::milliseconds limit);

/// The text of the `i`th request of a run.
using RequestMaker = std::function<std::string(std::size_t i)>;

/// Sends a request on each of `count` new connections, `atOnce` of them open at a time,
/// reads each answer and closes the connection (which HTTP/1.1 would have kept alive);
/// returns how many were answered, in 30 s at most.
std::size_t askAndClose(int port, const RequestMaker& request, std::size_t count,
                        std::size_t atOnce);

/// Sends `head` and then `trickle` one byte every 100 ms on a new connection, until the
/// server closes it or `limit` passes; returns the time the server took to close it, or
/// `limit` when it did not.
std::chrono::milliseconds timeUntilClosed(int port, const std::string& head,
                                          const std::string& trickle,
                                          std::chrono::milliseconds limit);

/// `count` clients connect at the same moment and each sends its request; returns how many
/// got no answer (reset, refused or unanswered within 10 s).
std::size_t crowdWithoutAnswer(int port, const RequestMaker& request, std::size_t count);

}  // namespace hv::test

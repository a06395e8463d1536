#include "server/http/descriptor_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace hv::http {
namespace {

// Descriptors kept free beyond the connections: the database, the daemon's own, a log file
// reopened, and a pipe the sanitizers open while checking memory.
constexpr std::size_t kSpareDescriptors = 16;

}  // namespace

// A server that let clients take the last descriptor would fail at everything else at once;
// this way later clients wait in the backlog and are taken as the first ones leave.
std::size_t connectionsWithinDescriptors(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  std::size_t open = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++open;
  const std::size_t taken = open + kSpareDescriptors;
  return std::clamp<std::size_t>(limit.rlim_cur > taken ? limit.rlim_cur - taken : 1, 1, wanted);
}

}  // namespace hv::http

// Reading a large file over SFTP from a private sshd on loopback: the libssh client's
// streamed ranged read against OpenSSH's own sftp client fetching the same file. Both
// runs include connecting and logging in; the median of 5 runs after one warm-up each.
//
//   sftp_read_mb_per_s: 64 MiB read through LibsshClient as one stream of chunks
//   openssh_sftp_mb_per_s: the same file fetched by `sftp -b` (into a file)
//   sftp_read_mb_per_s_vs_openssh_sftp: ours over OpenSSH's
//
// Needs root, as the SSH tests do: the private server logs a dedicated test user in.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/glib_scheduler.h"
#include "app/platform/ssh/libssh_client.h"
#include "bench/metric.h"
#include "tests/support/child_process.h"
#include "tests/support/loop.h"
#include "tests/support/sshd_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Has to stay a whole multiple of the 1 MiB block that writeLargeFile repeats; a remainder would
// make the file longer than this, and the size check in openssh() would then fail.
constexpr std::size_t kFileBytes = 64 * 1024 * 1024;
constexpr int kRuns = 5;
constexpr const char* kFileName = "long.bin";

// Counts in units of 1,000,000 bytes, not MiB: the 67,108,864 bytes read in 0.5 s give about
// 134.2. The full file size is assumed, so callers check first that all of it arrived.
double megabytesPerSecond(Clock::duration took) {
  return static_cast<double>(kFileBytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// Fills one block from a generator with a fixed seed and writes that block 64 times, so the
// content is the same at each run. The unsigned state wraps at 2^32 by design; the first step
// gives 0x41C67EA6, and its bits 16 to 23 make the first byte, 0xC6.
void writeLargeFile(const fs::path& path) {
  std::vector<char> block(1024 * 1024);
  std::uint32_t state = 1;
  for (auto& byte : block) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 16);
  }
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < kFileBytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Holds `client` by reference across its suspensions, so the caller keeps the client alive until
// the task ends; ours() does so by running the task to its end on the loop.
hv::Task<std::size_t> readWhole(hv::platform::ssh::LibsshClient& client,
                                hv::platform::SshLogin login) {
  // Accepts whichever host key the server shows, as StrictHostKeyChecking=no does for the other
  // client.
  auto trust = [](const hv::platform::SshHostKey&) -> hv::Task<bool> { co_return true; };
  auto connecting = client.connect(std::move(login), trust, 20s);
  auto session = co_await std::move(connecting);
  auto opening = session->open(kFileName);
  auto file = co_await std::move(opening);
  auto stream = file->read(0, kFileBytes);
  std::size_t total = 0;
  for (;;) {
    auto taking = stream.next();
    auto chunk = co_await std::move(taking);
    // An empty result marks the end of the stream. Chunks are counted and dropped, so nothing is
    // written to disk on this side.
    if (!chunk) break;
    total += chunk->size();
  }
  co_return total;
}

double ours(const hv::test::SshdServer& server) {
  // The order of these locals matters: they are destroyed in reverse, so the client goes while the
  // scheduler and its scope still exist.
  hv::GLibScheduler scheduler;
  hv::SchedulerScope scope(scheduler);
  hv::platform::ssh::LibsshClient client;
  hv::platform::SshLogin login;
  login.host = "127.0.0.1";
  login.port = server.port();
  login.user = server.user();
  login.password = server.password();
  // The client is new for each run and connects inside readWhole, so connecting and logging in
  // fall within the measured time.
  const auto start = Clock::now();
  const std::size_t total = hv::test::runOnLoop(readWhole(client, login), 120s);
  const auto took = Clock::now() - start;
  // A short read would otherwise pass for a fast one, since the rate is worked out from
  // kFileBytes.
  if (total != kFileBytes) throw std::runtime_error("the read stream ended early");
  return megabytesPerSecond(took);
}

double openssh(const hv::test::SshdServer& server, const fs::path& work, const fs::path& key) {
  const fs::path batch = work / "batch";
  const fs::path copy = work / "copy.bin";
  // The temporary stream is closed at the end of this statement, so the batch file is complete on
  // disk before sftp starts.
  std::ofstream(batch) << "get " << kFileName << " " << copy.string() << "\n";
  const auto start = Clock::now();
  // BatchMode keeps sftp from stopping at a prompt, and IdentitiesOnly keeps it to the given key
  // instead of others an agent may offer. Host keys go to /dev/null, so no run leaves an entry
  // behind for the next.
  hv::test::ChildProcess sftp(
      "/usr/bin/sftp",
      {"-q", "-b", batch.string(), "-i", key.string(), "-P", std::to_string(server.port()), "-o",
       "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o",
       "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", server.user() + "@127.0.0.1"});
  const auto status = sftp.waitForExit(120s);
  const auto took = Clock::now() - start;
  // The status is tested first because file_size throws its own error when no copy was made.
  if (status != 0 || fs::file_size(copy) != kFileBytes)
    throw std::runtime_error("OpenSSH's sftp did not fetch the file");
  // Each run starts without a copy, so a file left by an earlier run can't satisfy the size check.
  fs::remove(copy);
  return megabytesPerSecond(took);
}

}  // namespace

int main() {
  try {
    if (auto reason = hv::test::SshdServer::unavailableReason()) {
      std::fprintf(stderr, "bench_sftp: %s\n", reason->c_str());
      return 1;
    }
    hv::test::SshdServer server;
    writeLargeFile(server.files() / kFileName);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/harmovia-bench-sftp.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    const fs::path work = pattern;
    const fs::path key = work / "key";
    std::ofstream(key) << server.makeKey(hv::test::SshdServer::KeyKind::ed25519);
    // OpenSSH ignores a private key that others can read, so the mode is cut down to 0600 before
    // the first login.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);

    std::vector<double> oursRuns, opensshRuns;
    ours(server);
    openssh(server, work, key);
    // The two clients take turns, so a slow spell of the machine tends to touch both medians and
    // not just one.
    for (int run = 0; run < kRuns; ++run) {
      oursRuns.push_back(ours(server));
      opensshRuns.push_back(openssh(server, work, key));
    }
    fs::remove_all(work);
    const double oursRate = hv::bench::median(oursRuns);
    const double opensshRate = hv::bench::median(opensshRuns);
    hv::bench::printMetric("sftp_read_mb_per_s", oursRate);
    hv::bench::printMetric("openssh_sftp_mb_per_s", opensshRate);
    hv::bench::printRatio("sftp_read_mb_per_s", "openssh_sftp", oursRate, opensshRate);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sftp: %s\n", error.what());
    return 1;
  }
}

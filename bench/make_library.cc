// Writes a synthetic music library for benchmarks and trying the program out.
//
//   make_library N DIR [--seed S]
//
// N tagged files (mostly MP3, some FLAC, a few untagged) in DIR/Artist/Album/, the same
// names and bytes for the same seed (1 when not given).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "bench/library_maker.h"

namespace {

constexpr const char* kUsage = "usage: make_library N DIR [--seed S]";
constexpr unsigned long long kMaxFiles = 10'000'000;

unsigned long long number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') throw std::runtime_error(kUsage);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc != 3 && !(argc == 5 && std::string_view(argv[3]) == "--seed"))
      throw std::runtime_error(kUsage);
    const auto count = number(argv[1]);
    if (count > kMaxFiles) throw std::runtime_error("N is at most " + std::to_string(kMaxFiles));
    const auto seed = argc == 5 ? number(argv[4]) : 1;
    const auto made = hv::bench::makeLibrary(count, argv[2], seed);
    std::fprintf(stderr, "%zu files (%zu FLAC, %zu untagged), %zu KB in %s\n", made.files,
                 made.flacFiles, made.taglessFiles, made.bytes / 1024, argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_library: %s\n", error.what());
    return 1;
  }
}

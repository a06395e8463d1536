// Runs a fuzz target without libFuzzer over the files named on the command line and every
// file inside the folders named, once each, in name order. The test build replays each
// corpus this way under its sanitizers; it also reproduces an input a fuzzing run saved:
//   build-test/fuzz/fuzz_NAME build-fuzz/artifacts/NAME/crash-…
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& argument) {
  std::vector<fs::path> inputs;
  if (fs::is_directory(argument)) {
    for (const auto& entry : fs::recursive_directory_iterator(argument))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
  } else if (fs::is_regular_file(argument)) {
    inputs.push_back(argument);
  }
  return inputs;
}

void replay(const fs::path& input) {
  std::ifstream file(input, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  // A buffer of exactly the input's size, so AddressSanitizer sees any read past its end.
  auto data = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::size_t replayed = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const auto inputs = inputsIn(argv[i]);
      // A corpus that replays nothing would pass without testing anything.
      if (inputs.empty()) {
        std::fprintf(stderr, "No inputs in %s\n", argv[i]);
        return 1;
      }
      for (const auto& input : inputs) {
        // Named first, so a sanitizer report that follows says which input it was.
        std::fprintf(stderr, "Running: %s\n", input.c_str());
        replay(input);
        ++replayed;
      }
    }
  } catch (const fs::filesystem_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "Replayed %zu inputs\n", replayed);
  return 0;
}

// What a fuzz target defines; libFuzzer or the replay program (replay_main.cc) calls it.
#pragma once

#include <cstddef>
#include <cstdint>

/// Runs the code under test on one input. Must not keep `data`, and returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// Optional one-time set-up before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

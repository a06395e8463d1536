#!/usr/bin/env bash
# Fuzzes one target with libFuzzer for a while and keeps in its corpus, fuzz/corpus/NAME/,
# the new inputs that reach code the corpus did not. Builds with clang in build-fuzz: every
# library instrumented for coverage, with AddressSanitizer and UBSan.
#
#   scripts/fuzz.sh NAME [SECONDS]      (60 s by default; "selftest" checks the wiring)
#
# A crash leaves its input in build-fuzz/artifacts/NAME/; the test build replays it with
#   build-test/fuzz/fuzz_NAME build-fuzz/artifacts/NAME/crash-…
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: scripts/fuzz.sh NAME [SECONDS]" >&2
  exit 2
fi
name=$1
seconds=${2:-60}
if [[ ! "$name" =~ ^[A-Za-z0-9_]+$ ]]; then
  echo "A fuzz target name has letters, digits and underscores only." >&2
  exit 2
fi
if [[ ! "$seconds" =~ ^[0-9]+$ || "$seconds" -lt 1 ]]; then
  echo "SECONDS is a whole number of seconds, at least 1." >&2
  exit 2
fi
corpus=fuzz/corpus/$name
if [[ ! -d "$corpus" ]]; then
  echo "No corpus folder $corpus; add it with a few seed inputs." >&2
  exit 2
fi

./scripts/install-deps.sh

build="build-fuzz"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"
# clang 14 cannot emit coverage tables for coroutines under the function-type check
# ("Cannot represent a difference across sections"); that check also trips on GLib's
# callback casts, so it is left out.
flags+=" -fno-sanitize=function -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DHV_FUZZ=ON -DHV_FUZZ_SELFTEST=ON \
  -DHV_TESTS=ON -DHV_SANITIZE=OFF -DHV_WERROR=OFF >/dev/null
cmake --build "$build" --target "fuzz_$name"

program=$build/fuzz/fuzz_$name
found=$build/corpus/$name         # what this and earlier runs found, kept between runs
artifacts=$build/artifacts/$name/ # crashing, leaking and slow inputs
mkdir -p "$found" "$artifacts"
options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
  -artifact_prefix="$artifacts")
[[ -f "fuzz/$name.dict" ]] && options+=(-dict="fuzz/$name.dict")

# libFuzzer stops itself after max_total_time; the outer limit only guards against a hang.
status=0
timeout -k 10 $((seconds + 120)) "$program" "${options[@]}" "$found" "$corpus" || status=$?

# Edges only, not hit counts: the corpus in the repository stays a few files per new branch.
timeout -k 10 600 "$program" -merge=1 -use_counters=0 "$corpus" "$found"
echo "Corpus $corpus: $(find "$corpus" -type f | wc -l) inputs."
if [[ $status -ne 0 ]]; then
  echo "fuzz_$name failed (status $status); its input is in $artifacts" >&2
fi
exit "$status"

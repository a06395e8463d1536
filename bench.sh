#!/usr/bin/env bash
# Builds the named benchmarks (Release, in build-bench), runs each and prints its figures as
# "metric: value" lines on standard output; everything else goes to standard error.
# With no names, lists the benchmarks there are. Exits non-zero when any benchmark failed.
#
#   ./bench.sh startup
set -euo pipefail
cd "$(dirname "$0")"

build="build-bench"
./scripts/install-deps.sh >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_BENCH=ON -DHV_TESTS=OFF \
  -DHV_SANITIZE=OFF -DHV_WERROR=OFF >/dev/null

# "name needs-display" lines, written by the configure step.
declare -A needs_display=()
while read -r name display; do
  [[ -n "$name" ]] && needs_display[$name]=$display
done <"$build/bench/benchmarks.list"

if [[ $# -eq 0 ]]; then
  echo "Benchmarks (./bench.sh NAME…):"
  printf '%s\n' "${!needs_display[@]}" | sort | sed 's/^/  /'
  exit 0
fi

targets=()
for name in "$@"; do
  if [[ -z "${needs_display[$name]:-}" ]]; then
    echo "No benchmark named '$name'; run ./bench.sh to list them." >&2
    exit 2
  fi
  targets+=("bench_$name")
done
cmake --build "$build" --target "${targets[@]}" >&2

status=0
for name in "$@"; do
  program=("$build/bench/bench_$name")
  if [[ "${needs_display[$name]}" == display && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    program=(./scripts/test-session.sh "${program[@]}")
  fi
  "${program[@]}" || { echo "Benchmark $name failed." >&2; status=1; }
done
exit "$status"

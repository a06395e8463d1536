#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer and UBSan) and
# runs every test in a private display and D-Bus session. Exits with the suite's status.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=ON -DHV_WERROR=ON \
  -DHV_TESTS=ON >/dev/null
cmake --build build-test
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# LeakSanitizer of g++ 12 crashes scanning the thread-local storage of GIO's TLS module.
export ASAN_OPTIONS="intercept_tls_get_addr=0"
exec ./scripts/test-session.sh ctest --test-dir build-test --output-on-failure -j"$(nproc)"

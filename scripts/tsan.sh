#!/usr/bin/env bash
# Builds the tests of the asynchronous core, the SSH client, the players and the peer
# connection with ThreadSanitizer in build-tsan and runs them in a private test session.
# Exits with their status. Arguments go to ctest (say, -R async_test). Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(async_test platform_ssh_test media_test playback_test playback_gst_test prefetch_test
         webrtc_test)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHV_TSAN=ON -DHV_WERROR=ON \
  -DHV_TESTS=ON >/dev/null
cmake --build build-tsan -j"${HV_JOBS:-$(nproc)}" --target "${targets[@]}"

pattern="^($(IFS='|'; echo "${targets[*]}"))\\."
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
exec ./scripts/test-session.sh ctest --test-dir build-tsan -R "$pattern" --output-on-failure \
  -j"$(nproc)" "$@"

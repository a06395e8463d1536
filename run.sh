#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF -DHV_WERROR=OFF >/dev/null
cmake --build build

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Harmovia needs a graphical desktop, and no display was found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  exit 1
fi
exec ./build/harmovia "$@"

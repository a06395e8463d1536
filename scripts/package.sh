#!/usr/bin/env bash
# Builds the three Debian packages (harmovia, harmovia-server, harmovia-relay) from a
# release build in build-package/ and leaves the .deb files there.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${HV_JOBS:-$(nproc)}
# Without -Werror: g++ 12 at -O2 gives false -Wrestrict warnings inside std::string.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
cmake --build build-package -j"$jobs"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb

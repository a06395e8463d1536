#!/usr/bin/env bash
# Builds the three Debian packages (harmovia, harmovia-server, harmovia-relay) from a
# release build in build-package/ and leaves the .deb files there.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${HV_JOBS:-$(nproc)}
# Debian's hardening flags (dpkg-buildflags: fortify, stack protector, full RELRO), without
# its -g: the packages are stripped. Without -Werror: g++ 12 at -O2 gives false -Wrestrict
# warnings inside std::string.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS="$CPPFLAGS ${CFLAGS//-g /}" \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS ${CXXFLAGS//-g /} -Wno-restrict" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build build-package -j"$jobs"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb

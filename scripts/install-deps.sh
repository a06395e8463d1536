#!/usr/bin/env bash
# The one list of Debian packages Harmovia needs to build, run and test.
# Installs only what is missing, without questions; safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git clang-format
  # user interface
  libgtk-3-dev libgtkmm-3.0-dev adwaita-icon-theme
  # audio and WebRTC
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-tools libnice-dev
  # network, crypto, secrets, tags, data
  libsoup-3.0-dev libmicrohttpd-dev glib-networking libssh-dev libsodium-dev libsecret-1-dev libtag1-dev
  nlohmann-json3-dev libsimdjson-dev zlib1g-dev uuid-dev
  # the relay service: its stores (PostgreSQL also runs in the tests)
  libsqlite3-dev libpq-dev postgresql
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth x11-utils dbus dbus-bin libglib2.0-bin gnome-keyring openssh-server playerctl
  mpd mpc
  # real web servers and a radio station the web source is tried against
  apache2 lighttpd icecast2 ffmpeg libebur128-dev
  # the real program under a window manager, with real input, read as a screen reader reads it
  openbox at-spi2-core libatspi2.0-dev libxtst-dev
  # the Debian packages and their checks (scripts/package-check.sh); nginx as the relay's
  # TLS proxy in the tests
  dpkg-dev fakeroot lintian appstream desktop-file-utils systemd curl openssl nginx-light
  # Harmovia Server's page in a real browser (headless, driven over WebDriver)
  chromium chromium-driver
  # an app on another WebRTC stack (Python, aiortc) against Harmovia Server
  python3-aiortc python3-cryptography
  # the network lab of the tests: namespaces, NATs and a TURN server the tests start
  iproute2 nftables coturn
  # a slow, lossy cable in that lab (the kernel here has no netem)
  vde2
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Services that come with a package (nginx on port 80, PostgreSQL) are not started: the
# tests run their own on loopback, and without an init system a start would fail the
# install. A policy-rc.d that says so (exit 101) is put in place for this install only.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

# The tests start their own coturn. Debian's sysvinit script starts none unless
# /etc/default/coturn enables it; under systemd the package enables and starts its unit
# (unless policy-rc.d forbids it, as in containers): stop it and keep it off.
if [[ " ${missing[*]} " == *" coturn "* && -d /run/systemd/system ]]; then
  "${as_root[@]}" systemctl disable --now coturn.service || true
fi

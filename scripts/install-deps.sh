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
  # Harmovia Server's page in a real browser (headless, driven over WebDriver)
  chromium chromium-driver
  # an app on another WebRTC stack (Python, aiortc) against Harmovia Server
  python3-aiortc python3-cryptography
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
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"

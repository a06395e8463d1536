#!/usr/bin/env bash
# Runs a command inside a private session made for tests: a virtual display (Xvfb), its
# own D-Bus session bus, an unlocked GNOME Keyring, and private XDG folders, so nothing
# touches the user's own desktop, settings or secrets.
set -euo pipefail

if [[ -z "${HV_TEST_SESSION_BUS:-}" ]]; then
  export HV_TEST_SESSION_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d -t harmovia-session.XXXXXX)
chmod 700 "$home"
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# Xvfb picks a free display number and tells it through a file descriptor.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$home/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$home/display" ]] && break
  sleep 0.05
done
[[ -s "$home/display" ]] || { echo "The virtual display did not start."; exit 1; }
export DISPLAY=":$(head -n1 "$home/display")"
unset WAYLAND_DISPLAY

eval "$(printf 'harmovia-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
gdbus wait --session --timeout 10 org.freedesktop.secrets

"$@"

#!/usr/bin/env bash
# Opens a song whose name has spaces through the desktop entry of the player unpacked in
# ROOT, as a desktop does (`gio launch` expands %U into a file URI), and waits until the
# player says over MPRIS that it plays that song. Runs inside scripts/test-session.sh.
set -euo pipefail
root=$1
work=$(mktemp -d -t harmovia-open.XXXXXX)
launcher_pid=""
cleanup() {
  # gio has handed the player on; the player is the process that owns its MPRIS name.
  local player
  player=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.mpris.MediaPlayer2.harmovia \
    2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
  [[ -n "$player" ]] && kill "$player" 2>/dev/null || true
  [[ -n "$launcher_pid" ]] && kill "$launcher_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

song="$work/My Music/A song with spaces.flac"
mkdir -p "$(dirname "$song")"
gst-launch-1.0 -q audiotestsrc num-buffers=500 ! audioconvert ! flacenc ! \
  filesink location="$song" >/dev/null

# The player found on PATH, as the Exec line names it; no sound card here.
PATH="$root/usr/bin:$PATH" HARMOVIA_AUDIO_SINK=fakesink \
  gio launch "$root/usr/share/applications/org.harmovia.Harmovia.desktop" "$song" \
  >"$work/player.log" 2>&1 &
launcher_pid=$!
expected="file://$(dirname "$song" | sed 's/ /%20/g')/A%20song%20with%20spaces.flac"
for _ in $(seq 200); do
  status=$(playerctl -p harmovia status 2>/dev/null || true)
  url=$(playerctl -p harmovia metadata xesam:url 2>/dev/null || true)
  [[ "$status" == Playing && "$url" == "$expected" ]] && exit 0
  sleep 0.1
done
echo "package-open-check: the song did not play (status ${status:-none}, ${url:-no song})" >&2
cat "$work/player.log" >&2
exit 1

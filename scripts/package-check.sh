#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and checks them with the distribution's
# own tools: lintian without errors, the desktop entry and AppStream metadata valid and
# naming the same types, both systemd units accepted, and each package, unpacked into a
# folder of its own, running from there: `harmovia --version`, `harmovia-server --help`,
# the relay answering a request on loopback, and a song with spaces in its name opened
# through the desktop entry's Exec line playing.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/package.sh >/dev/null
work=$(mktemp -d -t harmovia-package.XXXXXX)
relay_pid=""
cleanup() {
  [[ -n "$relay_pid" ]] && kill "$relay_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-check: $*" >&2
  exit 1
}

lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs build-package/*.deb

for package in harmovia harmovia-server harmovia-relay; do
  mkdir -p "$work/$package"
  dpkg-deb -x build-package/${package}_*.deb "$work/$package"
done
player=$work/harmovia

desktop=$player/usr/share/applications/org.harmovia.Harmovia.desktop
metainfo=$player/usr/share/metainfo/org.harmovia.Harmovia.metainfo.xml
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo" >/dev/null
desktop_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
metainfo_types=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort)
[[ "$desktop_types" == "$metainfo_types" ]] || fail "the desktop entry and the metadata name other types"

# The units as the packages install them, their manual pages found where they were
# unpacked. systemd-analyze prints what it ignores and still succeeds, so any word from it
# is a failure.
relay_root=$work/harmovia-relay
cp -n /usr/lib/systemd/system/*.target "$relay_root/usr/lib/systemd/system/"
said=$(MANPATH=$relay_root/usr/share/man systemd-analyze verify --root="$relay_root" \
  /usr/lib/systemd/system/harmovia-relay.service 2>&1) || fail "the relay's unit: $said"
[[ -z "$said" ]] || fail "the relay's unit: $said"
# A user manager cannot take another root: the unit with its program where it was unpacked.
mkdir -p -m 700 "$work/runtime" "$work/user"
sed "s|=/usr/bin/|=$work/harmovia-server/usr/bin/|" \
  "$work/harmovia-server/usr/lib/systemd/user/harmovia-server.service" \
  >"$work/user/harmovia-server.service"
said=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$work/harmovia-server/usr/share/man \
  systemd-analyze verify --user "$work/user/harmovia-server.service" 2>&1) || fail "the companion's unit: $said"
[[ -z "$said" ]] || fail "the companion's unit: $said"

"$player/usr/bin/harmovia" --version | grep -qx "harmovia [0-9.]*" || fail "harmovia --version"
"$work/harmovia-server/usr/bin/harmovia-server" --help | grep -q -- "--music DIR" ||
  fail "harmovia-server --help"

"$relay_root/usr/bin/harmovia-relay" --listen 127.0.0.1:0 --db "sqlite:$work/relay.db" \
  >"$work/relay.log" 2>&1 &
relay_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^harmovia-relay listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/relay.log")
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || fail "the unpacked relay did not start: $(cat "$work/relay.log")"
answer=$(curl -sS --max-time 10 -X POST -H 'Content-Type: application/json' -d '{}' \
  "http://127.0.0.1:$port/harmovia/api/signal/poll.php" || true)
[[ "$answer" == *'"ok"'* ]] || fail "the unpacked relay answered: $answer"
kill "$relay_pid"
wait "$relay_pid" 2>/dev/null || true
relay_pid=""

# The relay's maintainer scripts as dpkg runs them on a machine without systemd (in the
# unpacked folder, through DPKG_ROOT): installing enables the unit, purging forgets it.
maintainer=$work/relay-scripts
dpkg-deb -e build-package/harmovia-relay_*.deb "$maintainer"
wants=etc/systemd/system/multi-user.target.wants/harmovia-relay.service
maintain() {
  DPKG_ROOT=$relay_root DPKG_MAINTSCRIPT_PACKAGE=harmovia-relay DPKG_MAINTSCRIPT_NAME=$1 \
    sh "$maintainer/$1" "${@:2}" || fail "the relay's $* failed"
}
maintain postinst configure
[[ -L "$relay_root/$wants" ]] || fail "installing the relay did not enable its unit"
maintain postinst configure 0.1-1
maintain prerm remove
maintain postrm remove
maintain postrm purge
[[ ! -e "$relay_root/$wants" ]] || fail "purging the relay left its unit enabled"

./scripts/test-session.sh ./scripts/package-open-check.sh "$player"
echo "package-check: the packages build, pass lintian, validate and run"

#!/usr/bin/env bash
# Checks a built .deb from the outside: unpacked into a scratch root with dpkg -x, its
# launcher answers --help, and its updater, started in an empty folder, shows the packaged
# theme and picture (a screenshot under Xvfb, whose colours are those of the theme's
# background and of the picture).
#   tests/package/check_package.sh PACKAGE.deb [SCREENSHOT.png]
set -euo pipefail
deb=$(readlink -f "$1")
shot=${2:-}
work=$(mktemp -d /tmp/tarvik-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"
fail() { echo "package: $*" >&2; exit 1; }

for f in usr/bin/tarvik-update usr/bin/tarvik-launcher usr/share/tarvik/themes/default/style.qss \
         usr/share/tarvik/icons/hat.png usr/share/tarvik/icons/logo.png \
         usr/share/applications/tarvik-launcher.desktop usr/share/icons/hicolor/64x64/apps/tarvik-launcher.png; do
  [ -e "$root/$f" ] || fail "missing $f"
done
grep -q '^Exec=tarvik-launcher' "$root/usr/share/applications/tarvik-launcher.desktop" || fail "the desktop entry does not start tarvik-launcher"

mkdir -p "$work/run"
cd "$work/run"
help=$("$root/usr/bin/tarvik-launcher" --help) || fail "launcher --help failed"
case $help in
  *"install ID"*) ;;
  *) fail "launcher --help said: $help" ;;
esac

# The updater in an empty folder: settings point at a closed loopback port, so the window
# stays on its first status line; nothing of the theme or pictures lies in the folder.
# shoot OUT COLOUR...: screenshots of the running updater until one shows every COLOUR (at
# most 30 s); fails when none did.
shoot() {
  local out=$1; shift
  export TARVIK_PRIMARY_ORIGIN=http://127.0.0.1:9 TARVIK_MIRROR_ORIGIN=http://127.0.0.1:9 TARVIK_API_KEY=abcdefghij0123456789ab
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    program=$1 out=$2; shift 2
    "$program" & pid=$!
    status=1
    for i in $(seq 1 150); do
      if import -window root "$out" 2>/dev/null; then
        colours=$(/usr/bin/convert "$out" -format %c histogram:info:-)
        missing=0
        for c in "$@"; do grep -qi "$c" <<<"$colours" || missing=1; done
        if [ $missing -eq 0 ]; then status=0; break; fi
      fi
      sleep 0.2
    done
    kill $pid
    exit $status' _ "$root/usr/bin/tarvik-update" "$out" "$@" >/dev/null 2>&1
}
has_colour() { /usr/bin/convert "$1" -format %c histogram:info:- | grep -qi "$2"; }
shoot "$work/installed.png" '#2B2D31' '#C0392B' ||
  fail "the updater did not show its theme and picture (the #2b2d31 background, the red of hat.png)"
# And the check can fail: without the packaged defaults the window comes up in the plain
# Fusion look (#efefef), with neither colour.
mv "$root/usr/share/tarvik" "$root/usr/share/tarvik.away"
shoot "$work/bare.png" '#EFEFEF' || fail "the updater's window did not show without its defaults"
if has_colour "$work/bare.png" '#2B2D31' || has_colour "$work/bare.png" '#C0392B'; then
  fail "the colours showed without the packaged defaults: the check proves nothing"
fi
if [ -n "$shot" ]; then cp "$work/installed.png" "$shot"; fi
echo "package: $(basename "$deb"): launcher --help answers; the updater shows its packaged theme and picture"

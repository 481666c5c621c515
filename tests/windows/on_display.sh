#!/usr/bin/env bash
# Runs a command on a display of its own: Xvfb, whose number the server picks itself (so runs
# side by side never race for one), with openbox managing its windows. Both end with the
# command; its exit status is the script's.
#   tests/windows/on_display.sh COMMAND [ARG...]   (TARVIK_SCREEN: the screen, 1024x768x24)
set -euo pipefail
dir=$(mktemp -d /tmp/tarvik-display-XXXXXX)
xvfb= wm=
finish() {
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT
mkfifo "$dir/number"
Xvfb -displayfd 3 -screen 0 "${TARVIK_SCREEN:-1024x768x24}" -nolisten tcp 3>"$dir/number" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
number=
read -r -t 60 number <"$dir/number" || true
if [ -z "$number" ]; then
  echo "on_display: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number
openbox >"$dir/openbox.log" 2>&1 &
wm=$!
# The window manager's mark on the root window says it manages what comes next.
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep window >/dev/null && break
  kill -0 "$wm" 2>/dev/null || { echo "on_display: openbox ended:" >&2; cat "$dir/openbox.log" >&2; exit 1; }
  sleep 0.1
done
set +e
"$@"
status=$?
set -e
exit $status

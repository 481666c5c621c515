#!/usr/bin/env bash
# Runs a Qt test program on a real X server of its own with a window manager:
#   screen_check.sh PROGRAM WIDTHxHEIGHT [FONT_DPI]
# Xvfb picks a free display itself (-displayfd), so runs side by side never collide; openbox
# is waited for until it has taken the screen. Both end with the script.
set -euo pipefail
program=$1 size=$2 dpi=${3:-}
work=$(mktemp -d)
xvfb_pid="" wm_pid=""
cleanup() {
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "screen_check: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "screen_check: Xvfb named no display within 10 s" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
# openbox has the screen once it names itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null && break
  kill -0 "$wm_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; echo "screen_check: openbox ended" >&2; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null ||
  { echo "screen_check: openbox did not take the screen within 10 s" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
if [ -n "$dpi" ]; then export QT_FONT_DPI=$dpi; fi
# LeakSanitizer reports what the X libraries keep; the window's own code is checked offscreen.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
status=0
"$program" || status=$?
exit "$status"
